// Ventaro's page: reads the state once a second and sends the commands the window has.
'use strict';

const lang = (navigator.languages || [navigator.language])
  .map((l) => (l || '').slice(0, 2).toLowerCase())
  .find((l) => l === 'de' || l === 'en') || 'de';
document.documentElement.lang = lang;

const words = {
  de: {
    password: 'Passwort', login: 'Anmelden', logout: 'Abmelden', auto: 'Automatik',
    start: 'Start', stop: 'Stop', grid: 'Netz', net: 'Überschuss netto', gross: 'Überschuss brutto',
    day: 'Die letzten 24 Stunden', noChart: 'Das Diagramm fehlt (Paket libjs-chart.js).',
    running: 'läuft', stopped: 'angehalten', simulating: 'Simulation', relay: 'Relais',
    on: 'Ein', off: 'Aus', load: 'Last (W)', reserve: 'Reserve', runOn: 'Nachlauf', set: 'Setzen',
    import: 'Bezug', export: 'Einspeisung', age: 'Messwert von vor %1 s', noReading: 'Kein Messwert',
    simulated: 'simuliert', runOnLeft: 'Nachlauf noch %1 s', today: 'Heute %1 ein', energy: ', %1 kWh',
    reachable: 'Gerät erreichbar', wrong: 'Falsches Passwort', tooMany: 'Zu viele Versuche, bitte %1 s warten',
    lost: 'Keine Verbindung zum Programm', gridLine: 'Netz (W)', netLine: 'Überschuss netto (W)',
  },
  en: {
    password: 'Password', login: 'Log in', logout: 'Log out', auto: 'Automatic operation',
    start: 'Start', stop: 'Stop', grid: 'Grid', net: 'Net surplus', gross: 'Gross surplus',
    day: 'The last 24 hours', noChart: 'The chart is missing (package libjs-chart.js).',
    running: 'running', stopped: 'stopped', simulating: 'simulation', relay: 'Relay',
    on: 'On', off: 'Off', load: 'Load (W)', reserve: 'Reserve', runOn: 'Run-on', set: 'Set',
    import: 'import', export: 'export', age: 'reading %1 s old', noReading: 'No reading',
    simulated: 'simulated', runOnLeft: 'run-on %1 s left', today: 'Today %1 on', energy: ', %1 kWh',
    reachable: 'device reachable', wrong: 'Wrong password', tooMany: 'Too many tries, wait %1 s',
    lost: 'No connection to the program', gridLine: 'Grid (W)', netLine: 'Net surplus (W)',
  },
}[lang];
const say = (key, arg) => words[key].replace('%1', arg);
const $ = (id) => document.getElementById(id);

let token = '';
let chart = null;
let relayCards = [];
let lastHistory = null;

async function api(path, body) {
  const init = { credentials: 'same-origin', cache: 'no-store' };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers = { 'Content-Type': 'application/json', 'X-Ventaro-Token': token };
    init.body = JSON.stringify(body);
  }
  const r = await fetch(`${path}?lang=${lang}`, init);
  let data = {};
  try { data = await r.json(); } catch (e) { data = {}; }
  return { status: r.status, data, retry: r.headers.get('Retry-After') };
}

function localize(root) {
  root.querySelectorAll('[data-w]').forEach((e) => { e.textContent = words[e.dataset.w]; });
}

function watts(v) {
  return v === null || v === undefined ? '–' : `${Math.round(v)} W`;
}

function duration(s) {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h ? `${h} h ${m} min` : `${m} min`;
}

async function command(body) {
  const r = await api('api/command', body);
  $('message').textContent = r.data.ok ? '' : (r.data.message || `HTTP ${r.status}`);
  if (r.status === 401) await session();
  await refresh();
}

function makeRelayCard(n) {
  const card = $('relayCard').content.firstElementChild.cloneNode(true);
  card.querySelector('.name').textContent = `${words.relay} ${n}`;
  card.querySelector('.on').textContent = words.on;
  card.querySelector('.off').textContent = words.off;
  card.querySelector('.set').textContent = words.set;
  card.querySelector('.w-load').textContent = words.load;
  card.querySelector('.w-reserve').textContent = words.reserve;
  card.querySelector('.w-runOn').textContent = words.runOn;
  card.dataset.relay = n;
  card.querySelector('.on').addEventListener('click', () => command({ command: 'switch', relay: n, on: true }));
  card.querySelector('.off').addEventListener('click', () => command({ command: 'switch', relay: n, on: false }));
  const input = card.querySelector('.load input');
  card.querySelector('.set').addEventListener('click', (e) => {
    e.preventDefault();
    command({ command: 'load', relay: n, value: input.value });
  });
  card.querySelector('.reserve select').addEventListener('change', (e) =>
    command({ command: 'reserve', relay: n, value: e.target.value }));
  card.querySelector('.runOnSet select').addEventListener('change', (e) =>
    command({ command: 'runon', value: e.target.value }));
  if (n === 3) card.querySelector('.load').hidden = card.querySelector('.reserve').hidden = true;
  else card.querySelector('.runOnSet').hidden = true;
  $('relays').appendChild(card);
  return card;
}

function fillSelect(select, items, value) {
  if (select.options.length !== items.length) {
    select.replaceChildren(...items.map((t) => new Option(t, t)));
  }
  if (document.activeElement !== select) select.value = value;
}

function show(s) {
  $('status').textContent = s.status;
  $('mode').textContent = words[s.mode];
  $('start').disabled = s.mode !== 'stopped' || !s.canStart;
  $('stop').disabled = s.mode !== 'running';
  const w = s.reading.watts;
  $('grid').textContent = s.reading.valid || w !== null ? watts(w === null ? null : Math.abs(w)) : '–';
  $('gridWay').textContent = w === null ? '' : (w >= 0 ? words.import : words.export);
  $('net').textContent = watts(s.net);
  $('gross').textContent = watts(s.gross);
  $('age').textContent = s.reading.age === undefined ? words.noReading
    : say('age', s.reading.age) + (s.reading.simulated ? ` (${words.simulated})` : '');
  s.relays.forEach((r, i) => {
    const card = relayCards[i] || (relayCards[i] = makeRelayCard(r.relay));
    card.classList.toggle('unused', !r.inUse);
    const state = card.querySelector('.state');
    state.textContent = r.on ? words.on : words.off;
    state.className = `state ${r.on ? 'on' : 'off'}`;
    card.querySelector('.tip').textContent = r.inUse ? r.tip : '';
    const dev = card.querySelector('.device');
    dev.textContent = r.device ? (r.device.reachable ? words.reachable : r.device.text) : '';
    dev.classList.toggle('bad', !!r.device && !r.device.reachable);
    card.querySelector('.runOn').textContent =
      r.runOnLeft !== null && r.runOnLeft !== undefined ? say('runOnLeft', r.runOnLeft) : '';
    card.querySelector('.today').textContent = r.inUse
      ? say('today', duration(r.onToday)) + (r.energy !== undefined ? say('energy', r.energy.toFixed(2)) : '')
      : '';
    const extra = card.querySelector('.extra');
    extra.replaceChildren(...(r.extra || []).map((t) => Object.assign(document.createElement('p'), { textContent: t })));
    card.querySelector('.on').disabled = !r.canSwitch || r.on;
    card.querySelector('.off').disabled = !r.canSwitch || !r.on;
    card.querySelectorAll('.settings input, .settings select, .settings button')
      .forEach((e) => { e.disabled = !r.inUse; });
    const input = card.querySelector('.load input');
    if (r.load !== undefined && document.activeElement !== input) input.value = r.load;
    if (r.reserve !== undefined) fillSelect(card.querySelector('.reserve select'), s.reserves, r.reserve);
    if (r.runOn !== undefined) fillSelect(card.querySelector('.runOnSet select'), s.runOns, r.runOn);
  });
}

function clock(t) {
  const d = new Date(t * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function drawHistory(h) {
  if (typeof Chart === 'undefined') { $('noChart').hidden = false; return; }
  const grid = h.t.map((t, i) => ({ x: t, y: h.grid[i] }));
  const net = h.t.map((t, i) => ({ x: t, y: h.net[i] }));
  if (!chart) {
    chart = new Chart($('chart'), {
      type: 'line',
      data: { datasets: [
        { label: words.gridLine, data: grid, borderColor: '#1f4e79', pointRadius: 0, borderWidth: 1.5 },
        { label: words.netLine, data: net, borderColor: '#e0a000', pointRadius: 0, borderWidth: 1.5 },
      ] },
      options: {
        animation: false, maintainAspectRatio: false, parsing: false, normalized: true,
        scales: { x: { type: 'linear', min: h.from, max: h.to,
          ticks: { callback: clock, stepSize: 3 * 3600, maxTicksLimit: 9 } } },
        onResize: () => setTimeout(drawBands, 0),
        plugins: { legend: { labels: { boxWidth: 12 } } },
      },
    });
  } else {
    chart.data.datasets[0].data = grid;
    chart.data.datasets[1].data = net;
    chart.options.scales.x.min = h.from;
    chart.options.scales.x.max = h.to;
    chart.update();
  }
  lastHistory = h;
  drawBands();
}

// Each relay's on-times as a band beneath, on the chart's own time axis.
function drawBands() {
  const h = lastHistory;
  if (!chart || !h) return;
  const area = chart.chartArea;
  const bands = $('bands');
  bands.style.marginLeft = `${area.left}px`;
  bands.style.width = `${area.right - area.left}px`;
  const span = h.to - h.from;
  bands.replaceChildren(...h.bands.map((list, i) => {
    const row = document.createElement('div');
    row.className = 'band';
    row.title = `${words.relay} ${i + 1}`;
    const label = document.createElement('em');
    label.textContent = `R${i + 1}`;
    row.appendChild(label);
    list.forEach(([a, b]) => {
      const bar = document.createElement('span');
      bar.style.left = `${(100 * (a - h.from)) / span}%`;
      bar.style.width = `${Math.max(0.3, (100 * (b - a)) / span)}%`;
      row.appendChild(bar);
    });
    return row;
  }));
}

async function refresh() {
  try {
    const r = await api('api/state');
    if (r.status === 401) { await session(); return; }
    if (r.status !== 200) { $('status').textContent = words.lost; return; }
    show(r.data);
  } catch (e) {
    $('status').textContent = words.lost;
  }
}

async function history() {
  const r = await api('api/history');
  if (r.status === 200) drawHistory(r.data);
}

let timers = [];
function loggedIn(yes) {
  $('login').hidden = yes;
  $('page').hidden = !yes;
  timers.forEach(clearInterval);
  timers = [];
  if (!yes) return;
  refresh();
  history();
  timers.push(setInterval(refresh, 1000), setInterval(history, 60000));
}

async function session() {
  const r = await api('api/session');
  token = r.data.token || '';
  $('logout').hidden = !r.data.password || !r.data.loggedIn;
  loggedIn(!!r.data.loggedIn);
}

$('login').addEventListener('submit', async (e) => {
  e.preventDefault();
  const r = await api('api/login', { password: $('password').value });
  $('password').value = '';
  if (r.status === 200) {
    token = r.data.token;
    $('loginError').textContent = '';
    $('logout').hidden = false;
    loggedIn(true);
  } else if (r.status === 429) {
    $('loginError').textContent = say('tooMany', r.retry || 60);
  } else {
    $('loginError').textContent = words.wrong;
  }
});
$('logout').addEventListener('click', async () => {
  await api('api/logout', {});
  await session();
});
$('start').addEventListener('click', () => command({ command: 'start' }));
$('stop').addEventListener('click', () => command({ command: 'stop' }));

localize(document);
session();
