// Builds one card per printer from status.json and refreshes it. Every
// text from a printer goes into the page as text (textContent), never as
// markup.
"use strict";

const groups = [
  ["Status", [["status", "class", "class"], ["status", "state", "printer state"], ["status", "hex", "code"]]],
  ["Counters", [["counters", "print_quantity", "print quantity"], ["counters", "life", "life"],
                ["counters", "a", "A"], ["counters", "b", "B"], ["counters", "matte", "matte"],
                ["counters", "m", "M"], ["counters", "p", "P"]]],
  ["Media", [["media", "media", "media"], ["media", "lot_number", "lot number"],
             ["media", "media_counter", "media counter"], ["media", "media_counter_r", "media counter R"],
             ["media", "initial_media_count", "initial count"], ["media", "rfid_media_class", "RFID class"]]],
  ["Identity", [["identity", "firmware_version", "firmware"], ["identity", "serial_number", "serial number"]]],
];

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function localTime(iso) {
  const date = new Date(iso);
  return isNaN(date) ? String(iso) : date.toLocaleString();
}

// The state a card shows: waiting (no status yet), busy (another process
// holds the printer: the values are the last ones read), online, unknown
// state (a state the library does not know; the printer answers its other
// queries) or offline.
function stateOf(port) {
  if (port.busy === true) return ["busy", "busy"];
  if (port.scrape === null) return ["waiting", "waiting for the first answer"];
  if (port.status && port.status.class !== "invalid") return ["", "online"];
  if (Object.values(port.counters || {}).some((value) => value !== null)) return ["unknown", "unknown state"];
  return ["down", "offline"];
}

function card(port) {
  const scrape = port.scrape;
  const [state, badge] = stateOf(port);
  const node = element("section", "card" + (state ? " " + state : ""));
  node.dataset.port = port.port;
  const title = element("h2");
  title.append(element("span", "port", port.port), element("span", "badge", badge));
  node.append(title);
  if (state === "waiting") {
    node.append(element("p", "note", "the printer has not answered its status query yet"));
    return node;
  }
  if (state === "busy") {
    node.append(element("p", "note", "another process holds the printer" +
                                     (scrape ? "; the values below are " + scrape.age_seconds.toFixed(0) + " s old" : "")));
  } else if (state === "down" || state === "unknown") {
    const failure = (port.failures || [])[0];
    node.append(element("p", "reason", failure && failure.reason ? failure.reason : "the status query failed"));
  }
  if (scrape === null) return node;
  // Queries the printer did not answer are asked again later, not every scrape.
  const unanswered = (port.failures || []).filter((failure) => failure.not_answered_since);
  if (unanswered.length > 0) {
    const since = unanswered.map((failure) => failure.not_answered_since).sort()[0];
    node.append(element("p", "note", (unanswered.length === 1 ? unanswered[0].item : unanswered.length + " values") +
                                     " not answered since " + localTime(since)));
  }
  if ((port.pending || []).length > 0) {
    node.append(element("p", "note", port.pending.length + " more values on the way"));
  }
  for (const [heading, items] of groups) {
    const list = element("dl");
    for (const [group, key, label] of items) {
      const value = port[group] ? port[group][key] : null;
      if (value === null || value === undefined) continue;
      const term = element("dt", "", label);
      const detail = element("dd", "", value);
      detail.dataset.item = group + "." + key;
      list.append(term, detail);
    }
    if (list.childElementCount > 0) node.append(element("h3", "", heading), list);
  }
  const foot = element("p", "foot");
  foot.append(element("span", "", "last change " + localTime(scrape.last_change)), element("br"),
              element("span", "", "scraped " + scrape.age_seconds.toFixed(1) + " s ago in " +
                                  scrape.duration_seconds.toFixed(3) + " s"));
  node.append(foot);
  return node;
}

let interval = 5;

async function refresh() {
  const problem = document.getElementById("problem");
  try {
    const response = await fetch("status.json", {cache: "no-store"});
    if (!response.ok) throw new Error("status.json: HTTP " + response.status);
    const status = await response.json();
    interval = Math.max(1, Number(status.interval_seconds) || 5);
    const cards = document.getElementById("cards");
    cards.replaceChildren(...status.ports.map(card));
    const count = (state) => status.ports.filter((port) => stateOf(port)[0] === state).length;
    const waiting = count("waiting");
    document.getElementById("summary").textContent =
        status.ports.length + " printers, " + count("down") + " offline" +
        (waiting > 0 ? ", " + waiting + " waiting for the first answer" : "") + "; updated " +
        localTime(status.generated_at) + ", every " + interval + " s";
    problem.hidden = true;
  } catch (error) {
    problem.textContent = "Cannot refresh (" + error.message + "); the cards show the last data received.";
    problem.hidden = false;
  }
  setTimeout(refresh, interval * 1000);
}

refresh();
