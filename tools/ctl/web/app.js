// The page of tolvanctl serve: the network from /api/network, kept live by the
// events of /api/events. Everything that came from the network is put on the
// page as text (textContent), never as markup; control characters are shown
// as their visible symbols.
"use strict";

const state = {
  config: { allow_alloc: false, token: null, stale_ms: 30000, age_ms: 180000 },
  terminals: [],
  fetchedAt: 0,   // performance.now() when the snapshot arrived
  rows: [],       // { node, terminal } for the once-a-second updates
  owners: new Map(),  // "address/hwid/slot" -> owner cell, changed at once by an event
  history: [],
  renders: 0,
  lastRenderMs: 0,
  firstRenderAt: 0,
  fetching: null,
  again: false,
  timer: null,
};
window.tolvan = state;  // for people and tests looking in

const HISTORY_MAX = 60;

// Control characters become the symbols that stand for them (U+2400...).
function visible(text) {
  if (text === null || text === undefined) return "";
  return String(text).replace(/[\u0000-\u001f\u007f]/g, (c) =>
    c === "\u007f" ? "\u2421" : String.fromCharCode(0x2400 + c.charCodeAt(0)));
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = visible(text);
  return e;
}

function ageText(ms) {
  const s = ms / 1000;
  if (s < 60) return s.toFixed(1) + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min " + Math.floor(s % 60) + " s ago";
  return Math.floor(s / 3600) + " h ago";
}

function clock(date) {
  return date.toTimeString().slice(0, 8);
}

function ownerCell(source) {
  if (source.busy === null || source.busy === undefined) return el("td", "owner unknown", "unknown");
  if (!source.busy) return el("td", "owner free", "free");
  return el("td", "owner held", "held by " + source.owner);
}

function status(text, isError) {
  const s = document.getElementById("status");
  s.textContent = visible(text);
  s.className = isError ? "status error" : "status";
}

// ---- allocation (only when the server allows it) ----

function ownerId() {
  const raw = document.getElementById("owner").value.trim().replace(/^0x/i, "");
  return /^[0-9a-fA-F]{1,16}$/.test(raw) && !/^0+$/.test(raw) ? raw.toUpperCase() : null;
}

async function allocate(action, terminal, source) {
  const owner = ownerId();
  if (!owner) {
    status("Give an owner id first: 1 to 16 hexadecimal digits, not all zero.", true);
    document.getElementById("owner").focus();
    return;
  }
  status(action + " S" + String(source.slot).padStart(3, "0") + " on " + terminal.address + " ...");
  try {
    const res = await fetch("/api/alloc", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tolvan-Token": state.config.token },
      body: JSON.stringify({ action, node: terminal.address, slot: source.slot, owner }),
    });
    const answer = await res.json();
    status(answer.message || answer.error || res.statusText,
      !res.ok || answer.outcome !== "granted");
  } catch (e) {
    status("The request failed: " + e.message, true);
  }
  refresh();
}

function actionCell(terminal, source) {
  const td = el("td", "actions");
  for (const [action, label] of [["alloc", "Allocate"], ["renew", "Renew"], ["release", "Release"]]) {
    const b = el("button", "act-" + action, label);
    b.type = "button";
    b.addEventListener("click", () => allocate(action, terminal, source));
    td.appendChild(b);
  }
  return td;
}

// ---- rendering ----

let template = null;
function rowTemplate() {
  if (!template) {
    template = el("tr", "source");
    for (const c of ["slot", "id", "text sname", "text label", "stream", "backfeed", "shareable"])
      template.appendChild(el("td", c));
  }
  return template;
}

function nodeSection(t) {
  const section = el("section", "node");
  section.dataset.address = t.address;
  section.dataset.hwid = t.hwid;
  section.dataset.search = ((t.name || "") + " " + t.address).toLowerCase();
  const head = el("div", "head");
  head.appendChild(el("span", "name", t.name === null ? "(name not known)" : t.name));
  const facts = el("span", "facts");
  facts.appendChild(el("span", "address", t.address));
  facts.appendChild(el("span", "hwid", "hwid " + t.hwid));
  facts.appendChild(el("span", "version", "version " + (t.advert_version ?? "?")));
  facts.appendChild(el("span", "count", (t.source_count ?? "?") + " sources"));
  const heard = el("span", "heard", "");
  heard.title = "last heard " + t.last_heard;
  facts.appendChild(heard);
  head.appendChild(facts);
  if (!t.complete) head.appendChild(el("span", "badge incomplete", "incomplete"));
  const stale = el("span", "badge stale", "stale");
  stale.hidden = true;
  head.appendChild(stale);
  section.appendChild(head);
  if (t.sources.length) {
    const wrap = el("div", "scroll");
    const table = el("table", "sources");
    const headRow = el("tr");
    const cols = ["Slot", "Id", "Name", "Label", "Stream", "Backfeed", "Shareable", "Owner"];
    if (state.config.allow_alloc) cols.push("");
    for (const c of cols) headRow.appendChild(el("th", "", c));
    table.appendChild(el("thead")).appendChild(headRow);
    const body = el("tbody");
    for (const s of t.sources) {
      // A copy of a ready-made row is far cheaper than nine new cells.
      const tr = rowTemplate().cloneNode(true);
      const cells = tr.cells;
      tr.dataset.slot = s.slot;
      tr.dataset.search = (s.name || "").toLowerCase();
      cells[0].textContent = "S" + String(s.slot).padStart(3, "0");
      cells[1].textContent = s.id;
      cells[2].textContent = visible(s.name);
      cells[3].textContent = visible(s.label);
      cells[4].textContent = s.stream;
      cells[5].textContent = s.backfeed_stream;
      cells[6].textContent = s.shareable ? "yes" : "no";
      const owner = ownerCell(s);
      state.owners.set(t.address + "/" + t.hwid + "/" + s.slot, owner);
      tr.appendChild(owner);
      if (state.config.allow_alloc) tr.appendChild(actionCell(t, s));
      body.appendChild(tr);
    }
    table.appendChild(body);
    wrap.appendChild(table);
    section.appendChild(wrap);
  }
  state.rows.push({ section, heard, stale, terminal: t });
  return section;
}

// "198.18.0.10" as a number, so addresses sort as numbers do.
function addressKey(address) {
  return address.split(".").reduce((n, part) => n * 256 + Number(part), 0);
}

function render() {
  const started = performance.now();
  const nodes = document.getElementById("nodes");
  const fragment = document.createDocumentFragment();
  state.rows = [];
  state.owners = new Map();
  const list = state.terminals.slice().sort((a, b) =>
    addressKey(a.address) - addressKey(b.address) || a.hwid - b.hwid);
  for (const t of list) fragment.appendChild(nodeSection(t));
  if (!list.length) fragment.appendChild(el("div", "empty", "No terminal heard yet."));
  nodes.replaceChildren(fragment);
  const sources = list.reduce((n, t) => n + t.sources.length, 0);
  document.getElementById("summary").textContent =
    list.length + " nodes, " + sources + " sources" +
    (state.config.allow_alloc ? " - allocation allowed" : " - read-only");
  applyFilter();
  updateAges();
  state.renders += 1;
  state.lastRenderMs = performance.now() - started;
  if (!state.firstRenderAt && list.length) state.firstRenderAt = performance.now();
  document.body.dataset.nodes = list.length;
}

function applyFilter() {
  const words = document.getElementById("search").value.trim().toLowerCase();
  for (const { section } of state.rows) {
    const nodeHit = !words || section.dataset.search.includes(words);
    let shown = 0;
    for (const tr of section.querySelectorAll("tr.source")) {
      const hit = nodeHit || tr.dataset.search.includes(words);
      if (tr.hidden === hit) tr.hidden = !hit;
      if (hit) shown += 1;
    }
    section.hidden = !nodeHit && shown === 0;
  }
}

// Ages move on between snapshots; so do the stale marks.
function updateAges() {
  const since = performance.now() - state.fetchedAt;
  for (const { section, heard, stale, terminal } of state.rows) {
    const age = terminal.age_ms + since;
    heard.textContent = "heard " + ageText(age);
    const isStale = age > state.config.stale_ms;
    stale.hidden = !isStale;
    section.classList.toggle("stale", isStale);
  }
}

// ---- history of changes ----

function describe(e) {
  const node = e.node || {};
  const who = (node.name ? node.name + " " : "") + node.address;
  const src = e.source ? "S" + String(e.source.slot).padStart(3, "0") + " \u201c" + e.source.name + "\u201d" : "";
  switch (e.event) {
    case "node-added": return "node appeared: " + who;
    case "node-gone": return "node gone: " + who;
    case "node-changed": return "node changed: " + who + " (version " + (node.advert_version ?? "?") + ")";
    case "source-added": return "source added: " + src + " on " + node.address;
    case "source-removed": return "source removed: " + src + " on " + node.address;
    case "source-changed":
      return e.old_name !== undefined && e.old_name !== e.source.name
        ? "source renamed: \u201c" + e.old_name + "\u201d to \u201c" + e.source.name + "\u201d on " + node.address
        : "source changed: " + src + " on " + node.address;
    case "owner-changed":
      return (e.source.busy ? "source allocated: " + src + " to " + e.source.owner : "source released: " + src) +
        " on " + node.address;
    default: return e.event;
  }
}

function addHistory(e) {
  const li = el("li", "change " + e.event);
  const time = el("time", "", clock(e.time ? new Date(e.time) : new Date()));
  li.appendChild(time);
  li.appendChild(document.createTextNode(visible(describe(e))));
  const list = document.getElementById("history");
  list.prepend(li);
  while (list.children.length > HISTORY_MAX) list.lastElementChild.remove();
}

// ---- the server ----

async function refresh() {
  if (state.fetching) { state.again = true; return state.fetching; }
  state.fetching = (async () => {
    try {
      const res = await fetch("/api/network", { cache: "no-store" });
      if (!res.ok) throw new Error(res.statusText);
      const data = await res.json();
      state.terminals = data.terminals || [];
      state.fetchedAt = performance.now();
      render();
    } catch (e) {
      // the event stream reports the lost server
    }
  })();
  await state.fetching;
  state.fetching = null;
  if (state.again) { state.again = false; refresh(); }
}

// Events come in bursts (a node with 64 sources is 64 of them): one reload
// for each burst.
function scheduleRefresh() {
  if (state.timer) return;
  state.timer = setTimeout(() => { state.timer = null; refresh(); }, 100);
}

function lost(isLost) {
  const banner = document.getElementById("lost");
  if (isLost && banner.hidden) {
    banner.textContent = "Lost the server at " + clock(new Date()) + "; what is shown may be out of date. Trying again...";
  }
  banner.hidden = !isLost;
  document.body.classList.toggle("server-lost", isLost);
}

function connect() {
  const events = new EventSource("/api/events");
  events.onopen = () => { lost(false); refresh(); };
  events.onerror = () => lost(true);
  events.onmessage = (m) => {
    let e;
    try { e = JSON.parse(m.data); } catch (err) { return; }
    addHistory(e);
    // A change of owner shows at once; the reload that follows confirms it.
    const cell = e.event === "owner-changed" && e.node && e.source &&
      state.owners.get(e.node.address + "/" + e.node.hwid + "/" + e.source.slot);
    if (cell) {
      const fresh = ownerCell(e.source);
      cell.replaceWith(fresh);
      state.owners.set(e.node.address + "/" + e.node.hwid + "/" + e.source.slot, fresh);
    }
    scheduleRefresh();
  };
}

async function start() {
  try {
    const res = await fetch("/api/config", { cache: "no-store" });
    if (res.ok) state.config = await res.json();
  } catch (e) {
    lost(true);
  }
  const ownerBox = document.getElementById("owner-box");
  if (state.config.allow_alloc) ownerBox.hidden = false;
  else ownerBox.remove();  // a read-only page has no controls at all
  document.getElementById("search").addEventListener("input", applyFilter);
  await refresh();
  connect();
  setInterval(updateAges, 1000);
  setInterval(refresh, 10000);
}

start();
