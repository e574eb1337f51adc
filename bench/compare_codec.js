// mqtt-packet's side of bench/compare_codec.sh: generates and parses the same two PUBLISH
// streams as bench_codec (parse fed in 1460-byte chunks) and prints one JSON object with the
// best of a few runs per measurement: wall and CPU seconds, packets, bytes.
'use strict'

const path = require('path')
const mqtt = require(require.resolve('mqtt-packet', { paths: [path.join(__dirname, '..', 'tests', 'node')] }))

const opts = { protocolVersion: 3 }
const topic = 'tele/meter/SENSOR'
const small = Buffer.from('{"Time":"2026-12-16T06:00:00","E320":{"power_curr":-1234}}'.padEnd(60, ' '))
let large = ''
for (let i = 0; large.length < 1024; i++) large += String.fromCharCode(97 + i % 26)
large = Buffer.from(large)
const shapes = {
  small: { count: 1000000, qos: 0, payload: small },
  large: { count: 100000, qos: 1, payload: large }
}
const runs = Number(process.argv[2] || 3)
const idOf = (i) => i % 65535 + 1

function measure (fn) {
  let best = null
  for (let r = 0; r < runs; r++) {
    const c0 = process.cpuUsage()
    const t0 = process.hrtime.bigint()
    const result = fn()
    const wall = Number(process.hrtime.bigint() - t0) / 1e9
    const c = process.cpuUsage(c0)
    const cpu = (c.user + c.system) / 1e6
    if (!best || cpu < best.cpu_s) best = Object.assign({ wall_s: wall, cpu_s: cpu }, result)
  }
  return best
}

const out = {}
const publish = (shape, i) => ({ cmd: 'publish', topic, payload: shape.payload, qos: shape.qos, dup: false, retain: false, messageId: idOf(i) })
for (const [name, shape] of Object.entries(shapes)) {
  // Generated packets are dropped as they come, as a sender would hand them on.
  out['build_' + name] = measure(() => {
    let bytes = 0
    for (let i = 0; i < shape.count; i++) bytes += mqtt.generate(publish(shape, i), opts).length
    return { packets: shape.count, bytes }
  })
  const parts = []
  for (let i = 0; i < shape.count; i++) parts.push(mqtt.generate(publish(shape, i), opts))
  const buf = Buffer.concat(parts)
  parts.length = 0
  out['parse_' + name] = measure(() => {
    const parser = mqtt.parser(opts)
    let packets = 0
    let payload = 0
    parser.on('packet', (p) => { packets++; payload += p.payload.length })
    parser.on('error', (e) => { throw e })
    for (let pos = 0; pos < buf.length; pos += 1460) parser.parse(buf.subarray(pos, Math.min(pos + 1460, buf.length)))
    if (packets !== shape.count || payload !== shape.count * shape.payload.length) throw new Error('mqtt-packet lost packets')
    return { packets, bytes: buf.length }
  })
}
process.stdout.write(JSON.stringify(out) + '\n')
