"use strict";
// The page's live socket: every text the server sends is one JSON object, handed to `take`;
// `state` tells when the socket opens or closes. Everything from the server is shown as text.
window.qtr57Live = function (take, state) {
  let socket = null;
  let tries = 0;
  function open() {
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/socket");
    socket.addEventListener("open", function () { tries = 0; state(true); });
    socket.addEventListener("message", function (event) {
      let news = null;
      try { news = JSON.parse(event.data); } catch (error) { return; }
      if (news && typeof news === "object") { take(news); }
    });
    socket.addEventListener("close", function (event) {
      state(false);
      // Logged out or expired: back to the login.
      if (event.code === 1008 || tries >= 5) { location.assign("/login"); return; }
      tries += 1;
      setTimeout(open, 1000 * tries);
    });
  }
  open();
  return { send: function (object) {
    if (socket && socket.readyState === WebSocket.OPEN) { socket.send(JSON.stringify(object)); return true; }
    return false;
  } };
};

// What a receiver's word says, for people.
window.qtr57Word = function (word) {
  if (word === undefined) { return "unknown"; }
  if (word === "manual") { return "manual"; }
  if (word === "none") { return "remote, no channel"; }
  if (/^[1-6]$/.test(word)) { return "channel " + word; }
  return "unreadable: " + word;
};
