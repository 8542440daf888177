// Test peer: a WebSocket server on a free loopback port that sends every message back as it came
// (text or binary). It prints its port, then "message <bytes>" for each message it receives.
const { WebSocketServer } = require('ws');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 20 });
server.on('listening', () => {
  process.stdout.write(`${server.address().port}\n`);
});
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => {
    process.stdout.write(`message ${data.length}\n`);
    socket.send(data, { binary: isBinary });
  });
});
process.on('SIGTERM', () => process.exit(0));
