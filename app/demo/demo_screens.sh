#!/usr/bin/env bash
# Drives vyx-demo under Xvfb against vyx-server, the way a user would press its controls, and takes a
# screenshot of the whole screen after every step. A second member (vyx-cli) joins the room after the
# demo and speaks espeak-ng speech there; the demo's voice messages are recorded from a private sound
# server's microphone fed with espeak-ng speech. Checks: no screenshot is blank; the later member is
# announced and listed silent, then its volume rises and its picture in the member list changes; the
# voice message is recorded, uploaded, downloaded, played and turned into text.
# Usage: demo_screens.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="${1:?build directory}"
out="${2:?screenshot directory}"
server="$build/server/vyx-server"
cli="$build/app/cli/vyx-cli"
demo="$build/app/demo/vyx-demo"
speech="$build/app/cli/demo_speech.wav"
# Without the display, sound or picture tools the drive cannot run at all: skipped (77), not failed.
for tool in Xvfb import convert compare pulseaudio pactl paplay espeak-ng python3; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# The interpreter is looked up once: the state is checked several times a second, and a version
# manager's python3 wrapper would run its own scripts on every check.
python_bin="$(python3 -c 'import sys; print(sys.executable)')"
python3() { "$python_bin" "$@"; }
mkdir -p "$out"
rm -f "$out"/*.png
work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- demo log"; grep -v "^$" "$work/demo.log" | tail -5 || true; exit 1; }

# A private display.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x800x24 -nolisten tcp -noreset > /dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$dfd" display || fail "Xvfb did not start"
export DISPLAY=":$display"

# A private sound server: a null sink is the demo's speaker, and a pipe source fed in real time (see
# the microphone below) its microphone, so the room audio the demo plays never reaches its recording.
export HOME="$work" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
unset DBUS_SESSION_BUS_ADDRESS
pulseaudio -n --daemonize=no --system=false --disallow-exit --exit-idle-time=-1 --use-pid-file=no \
  --log-target=stderr -L "module-null-sink sink_name=vyx_sink rate=48000 channels=1" \
  -L "module-pipe-source source_name=vyx_mic file=$work/mic.fifo format=s16le rate=22050 channels=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" --realtime=no --high-priority=no \
  2> "$work/pulse.log" &
pids+=($!)
export PULSE_SERVER="unix:$work/native"
for _ in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink vyx_sink && pactl set-default-source vyx_mic ||
  { cat "$work/pulse.log"; fail "no sound server"; }

# The microphone: silence in real time, and the words of a WAV file (22050 Hz mono, espeak-ng's own
# format) moved to $work/say.wav; the file is removed once they are spoken. A null sink's monitor will
# not do: a recorder joining it while the server idles gets its first audio a second or more late.
# Started as the interpreter itself (not the python3 function's subshell), so that cleanup stops it.
"$python_bin" - "$work" << 'PY' &
import os, sys, time, wave
work = sys.argv[1]
fifo = os.open(work + "/mic.fifo", os.O_WRONLY | os.O_NONBLOCK)
block, queued, start, n = 441, b"", time.monotonic(), 0  # 20 ms blocks at 22050 Hz
while True:
    if not queued and os.path.exists(work + "/say.wav"):
        with wave.open(work + "/say.wav") as w:
            if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (22050, 1, 2):
                sys.exit("the microphone speaks 22050 Hz mono 16-bit only")
            queued = w.readframes(w.getnframes())
    chunk, queued = queued[: 2 * block], queued[2 * block :]
    if chunk and not queued:
        os.remove(work + "/say.wav")
    try:
        os.write(fifo, chunk.ljust(2 * block, b"\0"))
    except BlockingIOError:
        pass  # nobody reads: the block is lost, as a device's would be
    n += 1
    time.sleep(max(0.0, start + n * 0.02 - time.monotonic()))
PY
pids+=($!)

# The backend.
"$server" --ca-file "$work/ca.pem" > "$work/banner" 2> "$work/server.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready$' "$work/banner" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/banner" || fail "vyx-server did not start"
app_port="$(sed -n 's|^app https://127.0.0.1:||p' "$work/banner")"
asr_port="$(sed -n 's|^asr wss://.*:||p' "$work/banner")"
export VYX_CA_FILE="$work/ca.pem" VYX_APP_HOST="127.0.0.1:$app_port" VYX_PTT_HOST="127.0.0.1:$app_port"
export VYX_PTT_SPEECH_HOST=127.0.0.1 VYX_ASR_PORT="$asr_port"

# The demo, driven through its controls (see DemoDrive).
mkdir -p "$work/demo-data"
mkfifo "$work/to-demo" "$work/from-demo"
VYX_DATA_DIR="$work/demo-data" VYX_AUDIO_BACKEND=pulse "$demo" --drive < "$work/to-demo" > "$work/from-demo" \
  2> "$work/demo.log" &
demo_pid=$!
pids+=($demo_pid)
exec 7> "$work/to-demo" 8< "$work/from-demo"
ask() {
  kill -0 "$demo_pid" 2> /dev/null || fail "the demo is not running"
  echo "$*" >&7
  local line
  # The SDK writes a few lines of its own to standard output; answers start with a known word.
  while read -r -t 10 -u 8 line; do
    case "$line" in ok* | err* | state\ * | geometry\ *) echo "$line"; return 0 ;; esac
  done
  fail "no answer to: $*"
}
state() { ask state | sed 's/^state //'; }
# Waits until the jq-like python test on the state holds.
wait_for() {
  local what="$1" check="$2" seconds="${3:-20}"
  for _ in $(seq $((seconds * 5))); do
    if state | python3 -c "import json,sys; s=json.load(sys.stdin); sys.exit(0 if ($check) else 1)"; then
      return 0
    fi
    sleep 0.2
  done
  echo "last state: $(state | cut -c1-600)"; echo "log tail: $(state | python3 -c "import json,sys; print(json.load(sys.stdin)['log'][-900:])")"; tail -3 "$work/talker.log" 2>/dev/null || true
  cp "$work/talker.log" "$work/server.log" "$out/" 2>/dev/null || true; fail "$what"
}
shot() {
  local sd
  # A window being drawn may need a moment: up to three tries.
  for _ in 1 2 3; do
    sleep 0.5
    import -window root "$out/$1.png"
    sd="$(convert "$out/$1.png" -format '%[fx:standard_deviation]' info:)"
    python3 -c "import sys; sys.exit(0 if float('$sd') > 0.02 else 1)" && break
  done
  python3 -c "import sys; sys.exit(0 if float('$sd') > 0.02 else 1)" || fail "screenshot $1 is blank ($sd)"
  echo "step $1: screenshot $out/$1.png"
}
crop() {  # crop NAME SHOT OUT: the control NAME cut out of a screenshot
  read -r _ x y w h <<< "$(ask geometry "$1")"
  convert "$out/$2.png" -crop "${w}x${h}+${x}+${y}" +repage "$work/$3.png"
}

wait_for "the main window" "True" 5
shot 01-started
ask set _roomIdText 900 > /dev/null
ask click InitVYX > /dev/null
wait_for "initialised" "'InitVYX' in s['log']"
shot 02-initialised
python3 - "$speech" "$work/talker.wav" << 'PY'
import sys, wave
src = wave.open(sys.argv[1])
dst = wave.open(sys.argv[2], "wb")
dst.setparams(src.getparams())
dst.writeframes(b"\0" * (12 * src.getframerate() * src.getsampwidth() * src.getnchannels()))
dst.writeframes(src.readframes(src.getnframes()))
dst.close()
PY
ask click EnterRoom > /dev/null
wait_for "room entered" "'event:1 msg:{\"error_info\":\"\",\"result\":0}' in s['log'] or 'event:1 msg:{\"result\":0' in s['log']"
ask toggle _playButton 1 > /dev/null
ask toggle _recvButton 1 > /dev/null

# A second member joins once the demo is in the room: it is announced (event 4) and listed silent.
VYX_DATA_DIR="$work/talker" "$cli" --app-id 3333553243 --uin 2002 --name T --room 900 \
  --seconds 90 --speak "$work/talker.wav" > /dev/null 2> "$work/talker.log" &
pids+=($!)
joined="any(l.startswith('event:4 ') and '\"event_id\":1' in l and '\"2002\"' in l for l in s['log'].splitlines())"
wait_for "the member who joined later announced and silent in the member list" \
  "($joined) and s['members'].get('2002', -1) == 0" 20
shot 03-entered-silent
crop _memberList 03-entered-silent members-silent

# It speaks after 12 s of silence: its volume (event 1020, every 2.1 s) rises above 0 and its level bar
# moves. A report may fall between two words, so up to five looks.
changed=0
for look in 1 2 3 4 5; do
  wait_for "the speaker's volume in the member list" "s['members'].get('2002', 0) > 0" 40
  shot 04-member-speaking
  crop _memberList 04-member-speaking members-speaking
  diff_pixels="$(compare -metric AE "$work/members-silent.png" "$work/members-speaking.png" null: 2>&1 || true)"
  if [ "${diff_pixels%%.*}" -gt 50 ]; then changed=1; break; fi
  echo "look $look: the member list changed in only $diff_pixels pixels"
done
[ "$changed" = 1 ] || fail "the member list looks the same silent and speaking"
echo "member list: $diff_pixels pixels changed"

# Voice messages.
ask click pttBtn > /dev/null
wait_for "the voice-message window" "'ptt' in s"
shot 05-voice-window
espeak-ng -v en-us+f5 -s 100 -w "$work/hello.wav" "hello world"
ask click contentBtn0 > /dev/null
wait_for "recording" "s['ptt']['status'] == 'Recording started'" 5
# The words, twice, go into the demo's microphone while it records; the recording level rises.
python3 -c "
import sys, wave
src = wave.open(sys.argv[1]); dst = wave.open(sys.argv[2], 'wb'); dst.setparams(src.getparams())
words = src.readframes(src.getnframes()); dst.writeframes(words + words); dst.close()" \
  "$work/hello.wav" "$work/say.tmp.wav"
mv "$work/say.tmp.wav" "$work/say.wav"
wait_for "a level while recording" "int(s['ptt']['level'].split('rec:')[1].split(',')[0]) > 0" 5
shot 06-recording
for _ in $(seq 50); do [ -e "$work/say.wav" ] || break; sleep 0.2; done
[ ! -e "$work/say.wav" ] || fail "the microphone did not speak the words"
sleep 0.7  # the end of the words reaches the recording
ask click contentBtn9 > /dev/null
wait_for "recorded" "s['ptt']['local'] != 'Empty'" 10
shot 07-recorded
ask click contentBtn2 > /dev/null
wait_for "uploaded" "s['ptt']['file_id'] != 'Empty'" 20
shot 08-uploaded
ask click contentBtn3 > /dev/null
wait_for "downloaded" "s['ptt']['download_path'] != 'Empty'" 20
shot 09-downloaded
ask click contentBtn4 > /dev/null
wait_for "played" "s['ptt']['status'] == 'Playback finished'" 20
shot 10-played
ask click contentBtn5 > /dev/null
wait_for "converted to text" "s['ptt']['status'] == 'Conversion to text succeeded'" 30
shot 11-text
text="$(state | python3 -c "import json,sys; print(json.load(sys.stdin)['ptt']['text'])")"
echo "recognised: $text"
grep -qwE 'hello|world' <<< "$text" || fail "the recognised text has neither \"hello\" nor \"world\": $text"
ask click ExitRoom > /dev/null
wait_for "room left" "'event:2 ' in s['log']"
shot 12-left
ask quit > /dev/null || true
echo "PASS"
