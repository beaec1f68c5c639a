'use strict';
// Keeps connections that have not shown the shell's secret from crowding out the shell.
//
// Any program on this machine can open connections to us and say nothing. Each holds a
// descriptor; enough of them use up the process's limit, and then the shell's own
// connections are refused. So connections that have not yet carried a request with
// the secret are capped: past the cap the oldest of them is closed, so a new
// connection, the shell's among them, always gets its turn. Those that stay are closed
// by the server's header time-out (see server.js). A connection that carried the secret
// is the shell's and is left alone.
//
// A connection gets its first moments (YOUNG_MS) to send its request: the shell opens
// many at once, and each is proven only once its request has been read. So only
// connections older than that are closed for the cap, and the young ones are looked at
// again as they come of age. Young connections past twice the cap (a flood of new ones)
// are closed all the same, oldest first, so that they never use up the descriptors.

const fs = require('node:fs');
const { performance } = require('node:perf_hooks');

const CAP_MAX = 64;
const CAP_MIN = 8;
const YOUNG_MS = 1000;

// The soft limit on open descriptors, or null when it cannot be read.
function descriptorLimit() {
  try {
    const m = /^Max open files\s+(\d+)/m.exec(fs.readFileSync('/proc/self/limits', 'utf8'));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// An eighth of the descriptors at most (a quarter, with young connections), so that
// files, tools and the shell keep theirs.
function capFor(limit) {
  if (!limit) return CAP_MAX;
  return Math.max(CAP_MIN, Math.min(CAP_MAX, Math.floor(limit / 8)));
}

// Watches `server`'s connections. Returns { trust(socket) }, to be called for each
// request that carried the secret.
function guardConnections(server, cap = capFor(descriptorLimit())) {
  const unproven = new Map(); // socket -> when it came, in the order they came
  let timer = null;

  // Closes the oldest until at most `cap` are left, sparing the young unless more than
  // twice the cap are open; when young ones keep the count over the cap, comes back
  // once the oldest of them has grown up.
  function enforce() {
    const now = performance.now();
    for (const [socket, since] of unproven) {
      if (unproven.size <= cap) return;
      const age = now - since;
      if (age < YOUNG_MS && unproven.size <= 2 * cap) {
        if (!timer) {
          timer = setTimeout(() => {
            timer = null;
            enforce();
          }, YOUNG_MS - age + 1);
          timer.unref();
        }
        return;
      }
      unproven.delete(socket);
      socket.destroy();
    }
  }

  server.on('connection', (socket) => {
    unproven.set(socket, performance.now());
    socket.once('close', () => unproven.delete(socket));
    enforce();
  });
  return {
    trust(socket) {
      unproven.delete(socket);
    },
  };
}

module.exports = { guardConnections, capFor };
