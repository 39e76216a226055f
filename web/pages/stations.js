"use strict";
(function () {
  // base topic -> {availability, link, rx1, rx2, channels, reach}
  const stations = new Map();
  let brokerUp = false;
  const rows = document.getElementById("rows");

  function cell(row, text) {
    const td = document.createElement("td");
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  function draw() {
    const bases = Array.from(stations.keys()).filter(function (base) {
      const station = stations.get(base);
      return station.availability !== undefined &&
        (station.link !== undefined || station.rx1 !== undefined || station.rx2 !== undefined);
    }).sort();
    rows.replaceChildren();
    for (const base of bases) {
      const station = stations.get(base);
      const row = document.createElement("tr");
      row.dataset.base = base;
      const first = document.createElement("td");
      const link = document.createElement("a");
      link.href = "/station?base=" + encodeURIComponent(base);
      link.textContent = base;
      first.appendChild(link);
      row.appendChild(first);
      cell(row, station.availability !== "online" ? "offline" :
        (station.reach === "out" ? "online, out of reach" : "online")).className = "availability";
      cell(row, station.link === "up" ? "up" : (station.link === undefined ? "unknown" : "down")).className = "link";
      const names = window.qtr57Names(station.channels);
      cell(row, window.qtr57Word(station.rx1, names)).className = "rx1";
      cell(row, window.qtr57Word(station.rx2, names)).className = "rx2";
      rows.appendChild(row);
    }
    document.getElementById("none").hidden = bases.length > 0;
    document.getElementById("trouble").textContent = brokerUp ? "" : "The broker cannot be reached.";
  }

  window.qtr57Live(function (news) {
    if (news.kind === "hello") {
      document.getElementById("user").textContent = String(news.user);
    } else if (news.kind === "broker") {
      brokerUp = news.up === true;
    } else if (news.kind === "topic") {
      const base = String(news.base);
      const station = stations.get(base) || {};
      station[String(news.key)] = String(news.value);
      stations.set(base, station);
    }
    draw();
  }, function (open) {
    if (!open) { brokerUp = false; draw(); }
  });
})();
