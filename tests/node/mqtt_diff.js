// Generates random MQTT 3.1 packets with mqtt-packet and prints one line per packet:
//   <type> hex=<wire bytes> <field>=<value> ...
// Strings and payloads are printed as hex of their UTF-8 / raw bytes, numbers in decimal,
// so the C++ side needs no JSON reader. A missing field value ("-") means "absent".
// Usage: node mqtt_diff.js <seed> [packets per type]
'use strict'

const mqtt = require('mqtt-packet')

const seed = Number(process.argv[2] || 1) >>> 0
const perType = Number(process.argv[3] || 2000)
const opts = { protocolVersion: 3 }

// mulberry32: small, seedable, the same on every machine
let state = seed || 1
function rnd () {
  state = (state + 0x6D2B79F5) >>> 0
  let t = state
  t = Math.imul(t ^ (t >>> 15), t | 1)
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296
}
const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1))
const pick = (arr) => arr[int(0, arr.length - 1)]
const bool = () => rnd() < 0.5

// Characters of one, two, three and four UTF-8 bytes, and the topic separators.
const chars = ['a', 'b', 'Z', '0', '/', '+', '#', ' ', '\u0000', 'ü', 'ß', '€', '水', '😀']
function str (minLen) {
  const r = rnd()
  const len = Math.max(minLen, r < 0.7 ? int(0, 20) : r < 0.95 ? int(20, 300) : int(300, 1000))
  let s = ''
  for (let i = 0; i < len; i++) s += pick(chars)
  return s
}
function bytes (big) {
  const r = rnd()
  let len = r < 0.5 ? int(0, 64) : r < 0.88 ? int(64, 2000) : r < 0.99 ? int(2000, 10000) : int(10000, 70000)
  if (big) len = big
  const b = Buffer.allocUnsafe(len)
  for (let i = 0; i < len; i++) b[i] = int(0, 255)
  return b
}
const hex = (v) => (v === undefined ? '-' : Buffer.from(v).toString('hex'))
const id = () => int(0, 65535)

const makers = {
  connect: () => {
    const p = {
      cmd: 'connect',
      protocolId: 'MQIsdp',
      protocolVersion: 3,
      clientId: str(1), // 3.1 needs a client ID here; the empty one is a unit-test case
      keepalive: int(0, 65535),
      clean: bool()
    }
    // Password without user name cannot be expressed by mqtt-packet; unit-tested instead.
    if (bool()) {
      p.username = str(1)
      if (bool()) p.password = bytes(int(1, 100))
    }
    // Our will needs a non-empty topic and message (an empty one means "no will").
    if (bool()) p.will = { topic: str(1), payload: bytes(int(1, 200)), qos: int(0, 2), retain: bool() }
    const f = {
      clientId: hex(p.clientId),
      username: hex(p.username),
      password: hex(p.password),
      keepalive: p.keepalive,
      clean: +p.clean,
      will: p.will ? 1 : 0
    }
    if (p.will) Object.assign(f, { willTopic: hex(p.will.topic), willPayload: hex(p.will.payload), willQos: p.will.qos, willRetain: +p.will.retain })
    return [p, f]
  },
  connack: () => {
    const p = { cmd: 'connack', returnCode: int(0, 255), sessionPresent: false }
    return [p, { code: p.returnCode }]
  },
  publish: () => {
    const p = { cmd: 'publish', topic: str(0), payload: bytes(), qos: int(0, 2), dup: bool(), retain: bool(), messageId: id() }
    return [p, { topic: hex(p.topic), payload: hex(p.payload), qos: p.qos, dup: +p.dup, retain: +p.retain, id: p.messageId }]
  },
  puback: () => { const p = { cmd: 'puback', messageId: id() }; return [p, { id: p.messageId }] },
  pubrec: () => { const p = { cmd: 'pubrec', messageId: id() }; return [p, { id: p.messageId }] },
  // mqtt-packet 9.0.2 fails on a PUBREL with DUP (its header table has no such entry);
  // the 6A form is a unit-test case
  pubrel: () => { const p = { cmd: 'pubrel', messageId: id() }; return [p, { id: p.messageId }] },
  pubcomp: () => { const p = { cmd: 'pubcomp', messageId: id() }; return [p, { id: p.messageId }] },
  subscribe: () => {
    // mqtt-packet needs at least one entry; the empty list is a unit-test case
    const subs = []
    for (let n = int(1, 5); n > 0; n--) subs.push({ topic: str(0), qos: int(0, 2) })
    return [{ cmd: 'subscribe', messageId: id(), subscriptions: subs },
      { id: 0, subs: subs.map((s) => hex(s.topic) + ':' + s.qos).join(',') }]
  },
  suback: () => {
    const granted = []
    for (let n = int(1, 5); n > 0; n--) granted.push(pick([0, 1, 2, 128]))
    return [{ cmd: 'suback', messageId: id(), granted }, { id: 0, granted: granted.join(',') }]
  },
  unsubscribe: () => {
    const unsubs = []
    for (let n = int(1, 5); n > 0; n--) unsubs.push(str(0))
    return [{ cmd: 'unsubscribe', messageId: id(), unsubscriptions: unsubs },
      { id: 0, unsubs: unsubs.map(hex).join(',') }]
  },
  unsuback: () => { const p = { cmd: 'unsuback', messageId: id() }; return [p, { id: p.messageId }] },
  pingreq: () => [{ cmd: 'pingreq' }, {}],
  pingresp: () => [{ cmd: 'pingresp' }, {}],
  disconnect: () => [{ cmd: 'disconnect' }, {}]
}

const types = Object.keys(makers)
const out = []
function emit (type, p, f) {
  if (f.id === 0 && p.messageId !== undefined) f.id = p.messageId
  const wire = mqtt.generate(p, opts)
  if (!wire || wire.length === 0) throw new Error('mqtt-packet refused ' + JSON.stringify(p))
  let line = type + ' hex=' + wire.toString('hex')
  for (const k of Object.keys(f)) line += ' ' + k + '=' + f[k]
  out.push(line)
}

// One packet whose remaining length needs all four length bytes.
emit('publish', ...(() => {
  const p = { cmd: 'publish', topic: 'big', payload: bytes(2100000), qos: 1, dup: false, retain: false, messageId: 7 }
  return [p, { topic: hex(p.topic), payload: hex(p.payload), qos: 1, dup: 0, retain: 0, id: 7 }]
})())
for (let i = 0; i < perType * types.length; i++) {
  const type = types[int(0, types.length - 1)]
  emit(type, ...makers[type]())
}
process.stdout.write(out.join('\n') + '\n')
