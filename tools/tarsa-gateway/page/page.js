// The live page: the whole state from the gateway's event stream at each (re)connection,
// then one event per station that changed and the card's figures. No library: the
// history lines are drawn on canvases here.
"use strict";

const HISTORY_MS = 60000;  // each input word's line shows the last minute
const stations = new Map();  // station number -> its row's parts and history
let writesAllowed = false;
let everConnected = false;
let lostSince = null;
let source = null;

const $ = (id) => document.getElementById(id);

function hex(value) {
  return "0x" + value.toString(16).toUpperCase().padStart(4, "0");
}

function clock(ms) {
  return new Date(ms).toLocaleTimeString([], { hour12: false });
}

function millis(us) {
  return (us / 1000).toFixed(3) + " ms";
}

function element(tag, attributes, text) {
  const e = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) e.setAttribute(name, value);
  if (text !== undefined) e.textContent = text;
  return e;
}

// Sixteen bits, bit 15 first; buttons when the page may write them.
function bitCells(id, station, word, writable) {
  const bits = element("div", { class: "bits", id: id });
  for (let bit = 15; bit >= 0; --bit) {
    const attributes = { class: "bit", "data-bit": String(bit), title: "bit " + bit };
    const cell = element(writable ? "button" : "span", attributes,
                         bit.toString(16).toUpperCase());
    if (writable) {
      cell.type = "button";
      cell.addEventListener("click", () => {
        write({ station: station, word: word, bit: bit, on: !cell.classList.contains("on") });
      });
    }
    bits.appendChild(cell);
  }
  return bits;
}

function showBits(bits, value) {
  for (const cell of bits.children) {
    const on = (value >> Number(cell.dataset.bit)) & 1;
    cell.classList.toggle("on", on === 1);
    if (cell.tagName === "BUTTON") cell.setAttribute("aria-pressed", on ? "true" : "false");
  }
}

function buildStation(st) {
  const s = st.station;
  const row = element("section", { class: "station", id: "station-" + s });
  const title = element("h2", {}, "Station " + s);
  const answer = element("span", { class: "answer", id: "s" + s + "-answer" });
  title.appendChild(answer);
  row.appendChild(title);
  const table = element("table");
  const entry = { row: row, answer: answer, inputs: [], outputs: [] };
  st.inputs.forEach((_, k) => {
    const tr = element("tr", { class: "inputs" });
    const value = element("td", { class: "hex", id: "s" + s + "-in" + k });
    const bits = bitCells("s" + s + "-in" + k + "-bits", s, k, false);
    const canvas = element("canvas", { class: "history", id: "s" + s + "-hist" + k,
                                       width: "240", height: "28",
                                       title: "input word " + k + ", the last minute" });
    tr.append(element("td", { class: "name" }, "in " + k), value, element("td"), element("td"));
    tr.children[2].appendChild(bits);
    tr.children[3].appendChild(canvas);
    table.appendChild(tr);
    entry.inputs.push({ value: value, bits: bits, canvas: canvas, history: [] });
  });
  st.outputs.forEach((_, k) => {
    const tr = element("tr", { class: "outputs" });
    const value = element("td", { class: "hex", id: "s" + s + "-out" + k });
    const bits = bitCells("s" + s + "-out" + k + "-bits", s, k, writesAllowed);
    tr.append(element("td", { class: "name" }, "out " + k), value, element("td"), element("td"));
    tr.children[2].appendChild(bits);
    let field = null;
    if (writesAllowed) {
      field = element("input", { class: "word", id: "s" + s + "-out" + k + "-set",
                                 "aria-label": "station " + s + " output word " + k });
      field.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        const text = field.value.trim();
        const value = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16)
                    : /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
        if (!(value >= 0 && value <= 0xFFFF)) {
          refused("not a word: give 0..65535 or 0x0000..0xFFFF");
          return;
        }
        write({ station: s, word: k, value: value });
      });
      tr.children[3].appendChild(field);
    }
    table.appendChild(tr);
    entry.outputs.push({ value: value, bits: bits, field: field });
  });
  row.appendChild(table);
  stations.set(s, entry);
  return row;
}

function showStation(st) {
  const entry = stations.get(st.station);
  if (!entry) return;
  entry.row.dataset.answering = st.answering ? "true" : "false";
  entry.row.dataset.cycle = String(st.cycle);
  entry.answer.textContent = (st.answering ? "answering" : "not answering") +
                             " since " + clock(st.since_ms);
  const now = Date.now();
  st.inputs.forEach((word, k) => {
    const input = entry.inputs[k];
    input.value.textContent = st.valid ? hex(word) : "\u2013";
    input.value.dataset.value = String(word);
    showBits(input.bits, word);
    const history = input.history;
    if (st.valid && (history.length === 0 || history[history.length - 1][1] !== word))
      history.push([now, word, st.cycle]);
    while (history.length > 2 && history[1][0] < now - HISTORY_MS) history.shift();
  });
  st.outputs.forEach((word, k) => {
    const output = entry.outputs[k];
    output.value.textContent = hex(word);
    output.value.dataset.value = String(word);
    showBits(output.bits, word);
  });
}

function showCard(card) {
  $("card-address").textContent = card.pci_address;
  $("card-state").textContent = card.up ? (card.watchdog_tripped ? "up, watchdog tripped" : "up")
                                        : "down";
  $("card-state").dataset.up = card.up ? "true" : "false";
  $("card-period").textContent = card.period_ms + " ms";
  $("card-last").textContent = millis(card.last_cycle_us);
  $("card-worst").textContent = millis(card.longest_cycle_us) + " (worst period " +
                                millis(card.worst_period_us) + ")";
  $("card-overruns").textContent = String(card.overruns);
  $("card-cycles").textContent = String(card.cycles);
}

function showState(state) {
  writesAllowed = state.writes;
  $("writes").hidden = !writesAllowed;
  const main = $("stations");
  // Keep each word's history across a reconnection to the same stations.
  const kept = new Map();
  for (const [s, entry] of stations) kept.set(s, entry.inputs.map((i) => i.history));
  stations.clear();
  main.replaceChildren(...state.stations.map(buildStation));
  for (const st of state.stations) {
    const before = kept.get(st.station);
    if (before) stations.get(st.station).inputs.forEach((input, k) => {
      if (before[k]) input.history = before[k];
    });
    showStation(st);
  }
  if (state.stations.length === 0)
    main.appendChild(element("p", {}, "The station list configures no station."));
  showCard(state.card);
}

function drawHistory() {
  const now = Date.now();
  for (const entry of stations.values()) {
    for (const input of entry.inputs) {
      const c = input.canvas;
      const g = c.getContext("2d");
      g.clearRect(0, 0, c.width, c.height);
      const h = input.history;
      if (h.length === 0) continue;
      let low = Infinity, high = -Infinity;
      for (const [, v] of h) { low = Math.min(low, v); high = Math.max(high, v); }
      const span = high - low;
      const y = (v) => span === 0 ? c.height / 2 : c.height - 3 - (v - low) / span * (c.height - 6);
      const x = (t) => Math.max(0, c.width - (now - t) / HISTORY_MS * c.width);
      g.strokeStyle = "#2563eb";
      g.lineWidth = 1.5;
      g.beginPath();
      g.moveTo(x(h[0][0]), y(h[0][1]));
      for (let i = 1; i < h.length; ++i) {
        g.lineTo(x(h[i][0]), y(h[i - 1][1]));  // a step: the value held until it changed
        g.lineTo(x(h[i][0]), y(h[i][1]));
      }
      g.lineTo(c.width, y(h[h.length - 1][1]));
      g.stroke();
    }
  }
}

function connection(state, text) {
  document.body.dataset.connection = state;
  $("connection").textContent = text;
}

function connect() {
  source = new EventSource("api/events");
  source.addEventListener("open", () => {
    if (lostSince !== null) {
      connection("back", "Connection to the gateway back (lost at " + clock(lostSince) + ")");
      lostSince = null;
    } else {
      connection("live", "Live");
    }
    everConnected = true;
  });
  source.addEventListener("state", (event) => showState(JSON.parse(event.data)));
  source.addEventListener("station", (event) => showStation(JSON.parse(event.data)));
  source.addEventListener("card", (event) => showCard(JSON.parse(event.data)));
  source.addEventListener("error", () => {
    if (lostSince === null) lostSince = Date.now();
    connection("lost", (everConnected ? "Connection to the gateway lost" : "No connection to the gateway") +
                       " since " + clock(lostSince) + ": trying again\u2026");
    // The browser tries again by itself unless the gateway refused the stream.
    if (source.readyState === EventSource.CLOSED) {
      source.close();
      setTimeout(connect, 2000);
    }
  });
}

function refused(reason) {
  const result = $("write-result");
  result.className = "refused";
  result.textContent = reason;
}

// One write; the token goes in a header, never in the address.
async function write(request) {
  const result = $("write-result");
  try {
    const answer = await fetch("api/write", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tarsa-Token": $("token").value },
      body: JSON.stringify(request),
      cache: "no-store",
      credentials: "omit",
    });
    const body = await answer.json().catch(() => ({}));
    if (!answer.ok) {
      refused((body.error || "refused") + " (HTTP " + answer.status + ")");
      return;
    }
    result.className = "written";
    result.textContent = "written: station " + request.station + " output word " + request.word +
                         ("bit" in request ? " bit " + request.bit + (request.on ? " on" : " off")
                                           : " = " + hex(request.value));
  } catch (error) {
    refused("not written: no connection to the gateway");
  }
}

// The history of one input word, [[time ms, value, cycle], ...], for the console and tests.
window.tarsaHistory = (station, word) =>
  stations.has(station) ? stations.get(station).inputs[word].history.slice() : [];

connect();
setInterval(drawHistory, 250);
