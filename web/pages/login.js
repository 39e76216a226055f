"use strict";
// The server sends a refused login back here with "?failed".
document.getElementById("failed").hidden = new URLSearchParams(location.search).get("failed") === null;
