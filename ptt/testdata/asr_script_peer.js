// Test peer: a speech service stand-in on the "ws" package, driven line by line from standard input.
// It prints its port first, then for each connection "connect <request target>", for each binary
// message "binary <bytes> <1 when it starts with the voice header, else 0> <voice frames in it>",
// "ping <bytes>" / "pong <bytes>" for each ping / pong and "closed" when a connection ends. Commands act on the latest
// connection:
//   send <text>          one binary message
//   sendtwo <a>\t<b>     two binary messages in one write to the socket
//   raw <hex>            bytes straight onto the socket
//   drop                 ends the TCP connection
const { WebSocketServer } = require('ws');
const readline = require('readline');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 20 });
let latest = null;
const say = (line) => process.stdout.write(`${line}\n`);

function voiceFrames(data) {
  let at = data.length >= 9 && data.subarray(0, 9).toString('latin1') === '#!SILK_V3' ? 9 : 0;
  const header = at === 9 ? 1 : 0;
  let frames = 0;
  while (at + 2 <= data.length) {
    const length = data[at] | (data[at + 1] << 8);
    if (length === 0 || at + 2 + length > data.length) return `${header} bad`;
    at += 2 + length;
    frames += 1;
  }
  return `${header} ${at === data.length ? frames : 'bad'}`;
}

server.on('listening', () => say(server.address().port));
server.on('connection', (socket, request) => {
  latest = socket;
  say(`connect ${request.url}`);
  socket.on('message', (data, isBinary) => {
    if (isBinary) say(`binary ${data.length} ${voiceFrames(data)}`);
    else say(`text ${data.length}`);
  });
  socket.on('ping', (data) => say(`ping ${data.length}`));
  socket.on('pong', (data) => say(`pong ${data.length}`));
  socket.on('close', () => say('closed'));
  socket.on('error', (error) => say(`error ${error.message}`));
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const space = line.indexOf(' ');
  const command = space < 0 ? line : line.slice(0, space);
  const argument = space < 0 ? '' : line.slice(space + 1);
  if (!latest) return say('no connection');
  if (command === 'send') {
    latest.send(Buffer.from(argument), { binary: true });
  } else if (command === 'sendtwo') {
    const [a, b] = argument.split('\t');
    latest._socket.cork();
    latest.send(Buffer.from(a), { binary: true });
    latest.send(Buffer.from(b), { binary: true });
    process.nextTick(() => latest._socket.uncork());
  } else if (command === 'raw') {
    latest._socket.write(Buffer.from(argument, 'hex'));
  } else if (command === 'drop') {
    latest._socket.destroy();
  }
  say(`done ${command}`);
});
process.on('SIGTERM', () => process.exit(0));
