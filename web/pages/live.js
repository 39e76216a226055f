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

// The six channels' names from a station's B/channels (a JSON array of six texts), "" for a
// channel without one; no names at all when the payload is none or not such an array. As in the
// window: control and bidirectional formatting characters (which could turn the text around
// them) show as U+FFFD, and each name is cut to 32 characters.
window.qtr57Names = function (payload) {
  let names = null;
  try { names = JSON.parse(payload); } catch (error) { names = null; }
  if (!Array.isArray(names) || names.length !== 6) { return ["", "", "", "", "", ""]; }
  return names.map(function (name) {
    if (typeof name !== "string") { return ""; }
    const shown = name.replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, "\ufffd");
    return Array.from(shown).slice(0, 32).join("");
  });
};

// What a receiver's word says, for people; a channel with its name when it has one.
window.qtr57Word = function (word, names) {
  if (word === undefined) { return "unknown"; }
  if (word === "manual") { return "manual"; }
  if (word === "none") { return "remote, no channel"; }
  if (/^[1-6]$/.test(word)) {
    const name = names ? names[Number(word) - 1] : "";
    return "channel " + word + (name ? " " + name : "");
  }
  return "unreadable: " + word;
};
