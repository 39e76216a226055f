"use strict";
(function () {
  const base = new URLSearchParams(location.search).get("base") || "";
  const station = {};
  let brokerUp = false;
  let socketOpen = false;
  // The broker sent what it retains under the stations' topics.
  let synced = false;
  // Whether the broker lets this user command each receiver: asked as the page opens, so that a
  // user who only reads one never sees its controls enabled. Unknown until the broker's verdict.
  // "allowed" or "denied" by receiver.
  const verdicts = {};
  document.getElementById("title").textContent = base;
  document.title = "QTR57 " + base;
  const panel = document.getElementById("panel");
  const rows = [];

  function image(button, name) {
    const img = button.firstChild;
    img.src = "/images/" + name + ".png";
    img.srcset = "/images/" + name + "@2x.png 2x";
  }

  function button(receiver, label, word) {
    const element = document.createElement("button");
    element.type = "button";
    element.className = "slot";
    element.setAttribute("aria-label", label);
    const img = document.createElement("img");
    img.alt = "";
    img.width = 34;
    img.height = 28;
    element.appendChild(img);
    element.addEventListener("click", function () {
      const now = station["rx" + receiver];
      const sent = word === "toggle" ? (now === "manual" ? "none" : "manual") : word;
      live.send({ base: base, rx: receiver, word: sent });
    });
    return element;
  }

  for (const receiver of [1, 2]) {
    const row = document.createElement("div");
    row.className = "row";
    row.setAttribute("role", "group");
    row.setAttribute("aria-label", "RX" + receiver);
    const remote = button(receiver, "Receiver " + receiver + " remote control", "toggle");
    row.appendChild(remote);
    // The window's label beside the toggle; the group's own name is what a screen reader reads.
    const label = document.createElement("span");
    label.className = "receiver";
    label.setAttribute("aria-hidden", "true");
    label.textContent = "Receiver " + receiver;
    row.appendChild(label);
    const slots = [];
    for (let channel = 1; channel <= 6; channel += 1) {
      const slot = button(receiver, "Receiver " + receiver + ", channel " + channel, String(channel));
      slots.push(slot);
      row.appendChild(slot);
    }
    panel.appendChild(row);
    rows.push({ remote: remote, slots: slots });
  }

  // The window's red lines, in the window's words, and the web program's own two.
  function reason() {
    if (!socketOpen) { return "No connection with the web program!"; }
    if (!brokerUp) { return "No connection with the MQTT broker!"; }
    if (station.availability === undefined) {
      return synced ? "No station publishes under this topic!" : "Waiting for the station...";
    }
    if (station.availability !== "online") { return "The station is offline!"; }
    // "online" stays on a broker that lost the way to the station (a bridge that dropped).
    if (station.reach === "out") { return "The station is out of reach!"; }
    if (station.link !== "up") { return "The station has no connection with its device!"; }
    if (verdicts[1] === "denied" && verdicts[2] === "denied") { return "This user may not command this station!"; }
    return "";
  }

  // The channels' names: each column number's and channel button's tooltip is the channel with
  // its name, and a screen reader reads the name before the button's state, as in the window.
  const numbers = Array.from(document.querySelectorAll(".numbers span")).slice(1);

  function draw() {
    const names = window.qtr57Names(station.channels);
    // A channel with its name ("3 40 m dipole"); none for a channel without one.
    function labelled(at) { return names[at] ? (at + 1) + " " + names[at] : ""; }
    numbers.forEach(function (column, at) { column.title = labelled(at); });
    const trouble = reason();
    document.getElementById("trouble").textContent = trouble;
    rows.forEach(function (row, index) {
      const word = station["rx" + (index + 1)];
      const remote = word !== undefined && word !== "manual";
      const usable = trouble === "" && verdicts[index + 1] === "allowed";
      row.remote.disabled = !usable || word === undefined;
      row.remote.setAttribute("aria-pressed", remote ? "true" : "false");
      row.remote.setAttribute("aria-description", word === undefined ? "no device" :
        (remote ? "on, receiver " + (index + 1) + " under remote control"
          : "off, receiver " + (index + 1) + " under manual control"));
      image(row.remote, remote ? "remote_on" : "remote_off");
      row.slots.forEach(function (slot, at) {
        const selected = remote && word === String(at + 1);
        slot.disabled = !usable || !remote;
        slot.setAttribute("aria-pressed", selected ? "true" : "false");
        const named = names[at] ? names[at] + ", " : "";
        slot.title = labelled(at);
        slot.setAttribute("aria-description", named + (!remote ? "unavailable, receiver under manual control"
          : (selected ? "selected" : "not selected")));
        image(slot, !remote ? "slot_disabled" : (selected ? "slot_selected" : "slot_free"));
      });
    });
  }

  const live = window.qtr57Live(function (news) {
    if (news.kind === "broker") {
      brokerUp = news.up === true;
    } else if (news.kind === "synced") {
      synced = true;
    } else if ((news.kind === "denied" || news.kind === "allowed") && String(news.base) === base &&
               (news.rx === 1 || news.rx === 2)) {
      verdicts[news.rx] = news.kind;
    } else if (news.kind === "topic" && String(news.base) === base) {
      station[String(news.key)] = String(news.value);
    }
    draw();
  }, function (open) {
    socketOpen = open;
    if (open) { live.send({ ask: "may-command", base: base }); }
    draw();
  });
  draw();
})();
