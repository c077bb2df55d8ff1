// The front panel's page: every control sends an action in the scenario
// syntax to /action (one at a time, in order); /events streams the trace,
// the lamps, the inputs and the display's picture numbers.
'use strict';

const $ = (id) => document.getElementById(id);
const statusLine = $('status');

// Actions go out one after the other, so that a key's release never
// overtakes its press.
let queue = Promise.resolve();
function send(action) {
  queue = queue.then(async () => {
    try {
      const r = await fetch('action', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: action });
      const text = (await r.text()).trim();
      statusLine.textContent = r.ok ? '' : action + ': ' + text;
    } catch (e) {
      statusLine.textContent = action + ': the board does not answer';
    }
  });
  return queue;
}

// ---- keys: press on mouse down, release on mouse up ----
for (const b of document.querySelectorAll('.key')) {
  const key = b.dataset.key;
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    b.classList.remove('held');
    send('key ' + key + ' release');
  };
  b.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || held) return;
    held = true;
    b.setPointerCapture(e.pointerId);
    b.classList.add('held');
    send('key ' + key + ' press');
  });
  b.addEventListener('pointerup', release);
  b.addEventListener('pointercancel', release);
  b.addEventListener('lostpointercapture', release);
}

// ---- switches, choices and values ----
for (const box of document.querySelectorAll('input[data-switch]')) {
  box.addEventListener('change', () => send(box.dataset.switch + ' ' + (box.checked ? 'on' : 'off')));
}
for (const radio of document.querySelectorAll('input[type=radio]')) {
  radio.addEventListener('change', () => { if (radio.checked) send(radio.name + ' ' + radio.value); });
}
const decimals = { volt: 1, temp: 0 };
for (const range of document.querySelectorAll('input[data-value]')) {
  const name = range.dataset.value;
  const out = $(name + '-out');
  range.addEventListener('input', () => { out.textContent = Number(range.value).toFixed(decimals[name]); });
  range.addEventListener('change', () => send(name + ' ' + Number(range.value).toFixed(decimals[name])));
}
$('impact').addEventListener('click', () => send('shake ' + Math.max(1, Math.min(32767, parseInt($('peak').value, 10) || 900))));

function showInputs(inputs) {
  for (const [name, value] of Object.entries(inputs)) {
    const box = document.querySelector('input[data-switch="' + name + '"]');
    if (box && name !== 'power') box.checked = value === 'on';
    const radio = document.querySelector('input[type=radio][name="' + name + '"][value="' + value + '"]');
    if (radio) radio.checked = true;
    const range = document.querySelector('input[data-value="' + name + '"]');
    if (range && document.activeElement !== range) {
      range.value = value;
      $(name + '-out').textContent = Number(value).toFixed(decimals[name]);
    }
  }
}

// ---- lamps ----
function showLamps(l) {
  const set = (el, on) => el.classList.toggle('on', !!on);
  $('lamp1').querySelectorAll('.ch').forEach((el, i) => set(el, l.lamp1[i]));
  $('lamp2').querySelectorAll('.ch').forEach((el, i) => set(el, l.lamp2[i]));
  set($('gps-lamp'), l.gps);
  $('bar').querySelectorAll('.dots span').forEach((el, i) => set(el, l.bar[i]));
}

// ---- the display: one picture at a time, the newest ----
const img = $('display');
let wanted = 0, loading = false;
function loadPicture() {
  if (loading || wanted <= Number(img.dataset.gen)) return;
  loading = true;
  const gen = wanted;
  img.onload = () => { img.dataset.gen = String(gen); $('noscreen').style.display = 'none'; loading = false; loadPicture(); };
  img.onerror = () => { loading = false; setTimeout(loadPicture, 500); };
  img.src = 'display.png?g=' + gen;
}

// ---- the trace ----
const list = $('trace');
const kMaxEntries = 400;
let pending = [];
function quiet(e) {
  return e.kind === 'gpio' || (e.kind === 'micom' && e.req === 10);
}
function addEntry(e) {
  const li = document.createElement('li');
  const rest = Object.assign({}, e);
  delete rest.t; delete rest.kind;
  const fields = e.kind === 'action' ? e.line : JSON.stringify(rest);
  li.textContent = (e.t / 1000).toFixed(3).padStart(10) + '  ' + e.kind + '  ' + fields;
  li.className = e.kind + (quiet(e) ? ' quiet' : '');
  pending.push(li);
  if (pending.length === 1) requestAnimationFrame(flushTrace);
}
function flushTrace() {
  const follow = list.scrollTop + list.clientHeight >= list.scrollHeight - 20;
  for (const li of pending) list.appendChild(li);
  pending = [];
  while (list.childElementCount > kMaxEntries) list.firstElementChild.remove();
  if (follow) list.scrollTop = list.scrollHeight;
}
$('show-gpio').addEventListener('change', (ev) => list.classList.toggle('show-quiet', ev.target.checked));

// ---- the stream ----
const conn = $('conn');
const events = new EventSource('events');
// A new stream starts with the latest trace entries again.
events.onopen = () => { conn.textContent = 'live'; conn.classList.add('live'); list.textContent = ''; pending = []; };
events.onerror = () => { conn.textContent = 'reconnecting...'; conn.classList.remove('live'); };
const on = (name, fn) => events.addEventListener(name, (m) => fn(JSON.parse(m.data)));
on('trace', addEntry);
on('lamps', showLamps);
on('inputs', showInputs);
on('board', (b) => {
  $('power').checked = b.powered;
  $('clock').textContent = 'board time ' + (b.t / 1000).toFixed(1) + ' s, ' + (b.powered ? 'boot ' + b.boot : 'off');
});
on('display', (d) => { wanted = Math.max(wanted, d.gen); loadPicture(); });
on('skipped', (s) => addEntry({ t: 0, kind: 'panel', note: s.n + ' entries came too fast to show' }));
