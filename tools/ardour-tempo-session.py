#!/usr/bin/env python3
"""Plays Quillmere in Ardour 7 across tempo steps and tempo ramps, headless, and checks what it sent.

20-bar sessions (4/4), one per tempo map:
  steps:   120, a step to 135 at bar 4 and to 100 at bar 6, a ramp from 100 to 160 over bars 8 to
           16, then 160;
  falling: 160, a ramp from 160 to 60 over bars 8 to 16, then 60;
  rising:  100, a ramp from 100 to 160 over bars 8 to 16, then 160.
Inside a ramp Ardour reports the tempo the ramp started with while its position moves at the
ramp's real speed. Quillmere sits on a MIDI track following the host; a small Lua processor behind
it on the same track logs the MIDI it sends. The same session with the song on the built-in sounds
is exported, and so is the song at a constant 120 BPM. So are drum probes: the song's drum starts,
each played as a short hit that starts from silence, dealt out over a few exports so that no hit
overlaps another (the song's own drums overlap, and a detector cannot place an onset inside another
hit's tail to within a few samples).

Checks, against Ardour's own tempo map (the sample of every tick, as Ardour places it):
  - every note of the song is sent once, and starts and ends within an eighth of a block of the
    map (in the block in which the tempo steps, also the step's share of that block: nothing tells
    a player of a step inside a block before the next one);
  - every drum start of the song sounds once from the built-in sound, its onset (the first sample
    after silence in its probe's export, less the limiter's 2 ms look-ahead) as near the map;
  - each bar's level of the export lies within 1 dB of the same bar at the constant tempo.

  tools/ardour-tempo-session.py [--bundle build/.../Quillmere.vst3] [--blocks 256,1024]
                                [--songs bar,pop] [--maps steps,falling,rising] [--keep DIR]

Needs Debian's `ardour` (ardour7-lua and its VST3 scanner) and Node (the pop song comes from the
page's engine). Runs in a throw-away HOME; nothing of the user's Ardour is touched. Each MIDI check
rolls in real time (about a minute); runs with different --maps, --songs or --blocks can go at once,
each in its own throw-away HOME. Prints one line per map, song and block size and exits non-zero
when a check fails.
"""

import argparse
import array
import base64
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
BARS = 20
TICKS_PER_QUARTER = 480
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
# Exports are 32-bit float WAV without dither, so that silence is digital silence: a preset of our own
# (in the throw-away HOME) around Ardour's "BWAV 32float Export" format.
WAV_PRESET = "6f1e2d3c-5b4a-4978-8e6f-51a2b3c4d5e6"
WAV_PRESET_XML = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Quillmere float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
""" % WAV_PRESET

# Tempo points: (bar, 0-based, where it starts; tempo there; tempo it ramps to by the next point).
TEMPO_MAPS = {
    "steps": [(0, 120, 120), (3, 135, 135), (5, 100, 100), (7, 100, 160), (15, 160, 160)],
    "falling": [(0, 160, 160), (7, 160, 60), (15, 60, 60)],
    "rising": [(0, 100, 100), (7, 100, 160), (15, 160, 160)],
}
CONSTANT_MAP = [(0, 120, 120)]
DRUM_CHANNEL = 10
PROBE_NOTE = 42   # the kit's closed hat
PROBE_GAP = 96    # ticks: 75 ms at 160 BPM, so each hit has fallen silent before the next
SILENCE = 256     # samples of digital silence before a sound start counts
HIT_LEVEL = 0.01  # -40 dBFS: a probe's hit peaks some 20 dB above it
LOOKAHEAD = int(0.002 * RATE)  # the built-in sound's limiter delays everything by its 2 ms look-ahead

# Logs the MIDI that reaches it, as (the transport's sample where it lies, three bytes), into memory
# the session script reads back. The position comes from the transport itself, not from a count of
# the blocks rolled, so a block Ardour rolls before the transport moves shifts nothing.
LOGGER_LUA = r"""
ardour { ["type"] = "dsp", name = "Quillmere MIDI logger" }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
function dsp_init (rate)
  self:shmem ():allocate (1 + 4 * 50000)
  self:shmem ():clear ()
end
function dsp_run (ins, outs, n_samples)
  local shm = self:shmem ()
  local head = shm:to_int (0):array ()
  local count = head[1]
  local at = Session:transport_sample ()
  local log = shm:to_int (1):array ()
  for _, b in ipairs (midiin) do
    local d = b["data"]
    if count < 50000 and #d >= 3 then
      log[count * 4 + 1] = at + b["time"] - 1
      log[count * 4 + 2] = d[1]
      log[count * 4 + 3] = d[2]
      log[count * 4 + 4] = d[3]
      count = count + 1
    end
  end
  head[1] = count
  for i = 1, #outs do
    if ins[i] ~= outs[i] then ARDOUR.DSP.copy_vector (outs[i], ins[i], n_samples) end
  end
end
"""

BUILD_LUA = r"""
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_sample_rate (%(rate)d)
backend:set_buffer_size (%(block)d)
AudioEngine:start (false)
local s = create_session ("%(dir)s", "%(name)s", %(rate)d)
assert (s, "no session")

-- Last point first: a ramp reaches the tempo of the point after it, which must already be there.
local tm = Temporal.TempoMap.fetch_writable ()
local points = { %(points)s }
for i = #points, 1, -1 do
  local p = points[i]
  local tp = tm:set_tempo (Temporal.Tempo (p[2], p[3], 4), Temporal.timepos_t.from_ticks (p[1] * 4 * Temporal.ticks_per_beat))
  if p[2] ~= p[3] then tm:set_ramped (tp, true) end
end
Temporal.TempoMap.update (tm)

local instrument = nil
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.name == "Quillmere" and p.type == ARDOUR.PluginType.VST3 then instrument = p end
end
assert (instrument, "Quillmere not found: run the VST3 scanner first")

local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, instrument, nil, nil, 1, "Quillmere",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local logger = ARDOUR.LuaAPI.new_luaproc (Session, "Quillmere MIDI logger")
assert (not logger:isnil (), "no MIDI logger")
for t in tracks:iter () do
  t:add_processor_by_index (logger, 1, nil, true)
end

-- Ardour's own map: the sample of every sixteenth of a quarter note up to the end.
local f = io.open ("%(dir)s/map.txt", "w")
local map = Temporal.TempoMap.read ()
for q = 0, %(bars)d * 4 * 16 do
  f:write (map:sample_at (Temporal.timepos_t.from_ticks (q * Temporal.ticks_per_beat / 16)), "\n")
end
f:close ()
Session:save_state ("", false, false, false, false, false)
close_session ()
"""

PLAY_LUA = r"""
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_sample_rate (%(rate)d)
backend:set_buffer_size (%(block)d)
AudioEngine:start (false)
local s = load_session ("%(dir)s", "%(name)s")
assert (s, "no session")
local finish = %(finish)d

if %(export)s then
  local e = Session:simple_export ()
  e:set_folder ("%(dir)s")
  e:set_name ("%(wav)s")
  e:set_range (0, finish)
  assert (e:set_preset ("%(preset)s"), "no WAV preset")
  assert (e:run_export (), "export failed")
else
  -- Rolling in the same instant as the session loads now and then loses the first block's notes;
  -- give the loaded session a moment first.
  sleep (2)
  Session:goto_start (false)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  while Session:transport_sample () < finish + %(rate)d / 4 do sleep (1) end
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (1)

  local f = io.open ("%(dir)s/midi.txt", "w")
  for r in Session:get_routes ():iter () do
    local proc = r:nth_plugin (1)
    if not proc:isnil () and proc:display_name () == "Quillmere MIDI logger" then
      local shm = proc:to_insert ():plugin (0):to_luaproc ():shmem ()
      local head = shm:to_int (0):array ()
      local log = shm:to_int (1):array ()
      for i = 0, head[1] - 1 do
        f:write (log[i * 4 + 1], " ", log[i * 4 + 2], " ", log[i * 4 + 3], " ", log[i * 4 + 4], "\n")
      end
    end
  end
  f:close ()
end
close_session ()
"""


def run(cmd, env, what, timeout=900):
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    if out.returncode != 0 or "Error:" in out.stdout:
        sys.exit("%s failed:\n%s" % (what, out.stdout[-3000:]))
    return out.stdout


def lua(script, env, what):
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(script)
    try:
        return run(["ardour7-lua", f.name], env, what)
    finally:
        os.unlink(f.name)


def vst3_chunk(old_chunk, own_state):
    """Ardour keeps a VST3 plug-in's state as a VST3 preset: a header, the component's state and a
    list of chunks. Builds the same with `own_state` as the component's state, keeping the
    framework's private data that follows the processor's own state."""
    data = base64.b64decode(old_chunk)
    list_at = struct.unpack_from("<q", data, 40)[0]
    component = data[48:list_at]
    own_end = component.index(b"\0", component.index(b"\0") + 1) + 1  # processor's own: up to the 2nd zero
    component = own_state + component[own_end:]
    header = data[:40] + struct.pack("<q", 48 + len(component))
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(component))
    return base64.b64encode(header + component + chunk_list).decode()


def set_song(session_file, song_json):
    text = open(session_file).read()
    match = re.search(r"<chunk>([A-Za-z0-9+/=]+)</chunk>", text)
    if not match:
        sys.exit("no Quillmere state in " + session_file)
    state = b"QUILLMERE1\0" + song_json.encode() + b"\0"
    text = text[: match.start(1)] + vst3_chunk(match.group(1), state) + text[match.end(1):]
    open(session_file, "w").write(text)


def drum_probes(song_text):
    """The song's drum starts as songs of short hits that each start from silence: every start
    becomes the kit's closed hat (no delayed layer; silent again within about 50 ms), and the
    starts are dealt out over as few songs as keep PROBE_GAP ticks between the hits of each, across
    the loop's end too. Every other part is left out. Returns a list of (song JSON, loop ticks)."""
    song = json.loads(song_text)
    length = song["len"]
    drums = [part for part in song["parts"] if part["ch"] == DRUM_CHANNEL and not part.get("muted")]
    probes = []
    for tick in sorted({note[0] for part in drums for note in part["notes"]}):
        for ticks in probes:
            if tick - ticks[-1] >= PROBE_GAP and ticks[0] + length - tick >= PROBE_GAP:
                ticks.append(tick)
                break
        else:
            probes.append([tick])
    out = []
    for ticks in probes:
        probe = dict(song, parts=[{"ch": DRUM_CHANNEL, "role": "drums", "sound": drums[0].get("sound", "electronic"),
                                   "notes": [[tick, 30, PROBE_NOTE, 100] for tick in ticks]}])
        out.append((json.dumps(probe), ticks))
    return out


def song_json(kind, builtin):
    """The whole-bar note per bar, or a pop song from the page's engine, as song JSON."""
    out = "builtin" if builtin else "midi"
    if kind == "bar":
        song = {"v": 2, "len": 1920, "bpm": 120, "out": out, "follow": True, "title": "Bars",
                "parts": [{"ch": 1, "role": "chords", "sound": "organ", "notes": [[0, 1920, 60, 100]]}],
                "keys": {"on": False, "keys": []}, "ui": None}
        return json.dumps(song)
    script = """
const Engine = require(%r), QMPlugin = require(%r);
const tracks = Object.keys(Engine.ROLES).map((role, i) => ({ id: role + '-' + i, role }));
const song = Engine.generate({ genre: 'pop', structure: 'loop', tracks,
  seeds: { song: 101, chords: 202, drums: 303, bass: 404, melody: 505 } });
QMPlugin.assignChannels(song);
process.stdout.write(QMPlugin.songJson(song, { out: %r, follow: true, keys: QMPlugin.keyMap(song, false), ui: null }));
""" % (os.path.join(ROOT, "web/engine.js"), os.path.join(ROOT, "web/plugin-core.js"), out)
    return subprocess.run(["node", "-e", script], check=True, stdout=subprocess.PIPE, text=True).stdout


def song_notes(song_text):
    """Every note of every loop pass that starts inside the 20 bars: (channel, note, start tick, length)."""
    song = json.loads(song_text)
    length = song["len"]
    notes = []
    for part in song["parts"]:
        if part.get("muted"):
            continue
        for tick, dur, note, _vel in part["notes"]:
            for base in range(0, BARS * 1920, length):
                if base + tick < BARS * 1920:
                    notes.append((part["ch"], note, base + tick, max(dur, 10)))
    return notes


def sample_of(map_samples, tick):
    """Ardour's sample for a tick (480 to the quarter), between its sixteenth-of-a-quarter points."""
    q = tick / TICKS_PER_QUARTER * 16
    i = min(int(q), len(map_samples) - 2)
    return map_samples[i] + (map_samples[i + 1] - map_samples[i]) * (q - i)


def bound_near(points, map_samples, block):
    """The bound of a sample: an eighth of a block, and in the block in which the tempo steps, also
    the step's share of that block. A block is placed at the tempo the host reports at its start,
    and nothing tells of a step inside it until the next block, so a note after the step in the same
    block lies off by up to the block times the step's ratio less one."""
    steps = [(sample_of(map_samples, bar * 1920), after / before_end)
             for (_b, _s, before_end), (bar, after, _e) in zip(points, points[1:]) if after != before_end]

    def bound(sample):
        share = max([abs(ratio - 1) for at, ratio in steps if 0 <= sample - at < block], default=0.0)
        return block / 8 + block * share
    return bound


def check_notes(song_text, map_samples, logged, block, bound):
    """Pairs each note of the song with the nearest note logged for its channel and pitch (within
    four blocks and a quarter of a second); returns (missing, notes whose start or end lies further
    from the map than `bound` allows there, worst start offset, worst end offset)."""
    sent = {}
    for sample, status, data1, data2 in logged:
        key = (status & 0x0F) + 1, data1
        if status & 0xF0 == 0x90 and data2 > 0:
            sent.setdefault(key, []).append([sample, None])
        elif status & 0xF0 in (0x80, 0x90) and key in sent and sent[key][-1][1] is None:
            sent[key][-1][1] = sample
    missing = off = 0
    worst_start = worst_end = 0.0
    reach = 4 * block + RATE / 4
    for ch, note, tick, dur in sorted(song_notes(song_text), key=lambda n: n[2]):
        start = sample_of(map_samples, tick)
        ends_inside = tick + dur <= BARS * 1920  # the map reaches as far as the session
        end = sample_of(map_samples, min(tick + dur, BARS * 1920))
        candidates = [s for s in sent.get((ch, note), []) if abs(s[0] - start) <= reach]
        if not candidates:
            missing += 1
            continue
        got = min(candidates, key=lambda s: abs(s[0] - start))
        sent[(ch, note)].remove(got)
        start_off = got[0] - start
        end_off = got[1] - end if got[1] is not None and ends_inside else 0.0
        worst_start = max(worst_start, start_off, key=abs)
        worst_end = max(worst_end, end_off, key=abs)
        if abs(start_off) > bound(start) or abs(end_off) > bound(end):
            off += 1
    return missing, off, worst_start, worst_end


def read_left(wav_file):
    """The left channel of one of this tool's exports (32-bit float WAV, plain or extensible)."""
    data = open(wav_file, "rb").read()
    at, fmt, samples = 12, None, b""
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels = struct.unpack_from("<HH", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = tag, channels, bits
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or fmt[0] != 3 or fmt[2] != 32:
        raise SystemExit("%s: not a 32-bit float WAV file (%s)" % (wav_file, fmt))
    return list(array.array("f", samples[:len(samples) // 4 * 4])[0::fmt[1]])


def hit_starts(wav_file):
    """Every sample where a hit starts: sound after at least SILENCE samples of digital silence that
    reaches HIT_LEVEL within 5 ms."""
    left = read_left(wav_file)
    hits, quiet = [], SILENCE
    for i, v in enumerate(left):
        if v == 0:
            quiet += 1
            continue
        if quiet >= SILENCE and max(abs(x) for x in left[i:i + RATE // 200]) >= HIT_LEVEL:
            hits.append(i)
        quiet = 0
    return hits


def check_onsets(probes, map_samples, wav_files, bound):
    """Pairs every drum start of the 20 bars with the nearest hit start of its probe's export
    (within a quarter of a second). Returns (starts, onsets further from the map than `bound` allows
    there, starts with no onset, onsets that answer no start, worst offset)."""
    total = off = missing = stray = 0
    worst = 0.0
    for (probe, ticks), wav_file in zip(probes, wav_files):
        found = hit_starts(wav_file)
        length = json.loads(probe)["len"]
        for base in range(0, BARS * 1920, length):
            for tick in ticks:
                if base + tick >= BARS * 1920:
                    continue
                total += 1
                start = sample_of(map_samples, base + tick)
                near = [f for f in found if abs(f - LOOKAHEAD - start) <= RATE / 4]
                if not near:
                    missing += 1
                    continue
                got = min(near, key=lambda f: abs(f - LOOKAHEAD - start))
                found.remove(got)
                offset = got - LOOKAHEAD - start
                worst = max(worst, offset, key=abs)
                if abs(offset) > bound(start):
                    off += 1
        stray += len(found)
    return total, off, missing, stray, worst


def bar_levels(wav_file, map_samples):
    left = read_left(wav_file)
    levels = []
    for bar in range(BARS):
        a, b = int(sample_of(map_samples, bar * 1920)), int(sample_of(map_samples, (bar + 1) * 1920))
        chunk = left[a:b]
        power = sum(v * v for v in chunk) / max(len(chunk), 1)
        levels.append(10 * math.log10(power) if power > 0 else -200.0)
    return levels


def session(env, work, name, points, block):
    folder = os.path.join(work, name)
    lua(BUILD_LUA % {"rate": RATE, "block": block, "dir": folder, "name": name, "bars": BARS,
                     "points": ", ".join("{ %d, %g, %g }" % p for p in points)}, env, "building " + name)
    map_samples = [int(x) for x in open(os.path.join(folder, "map.txt")).read().split()]
    return folder, map_samples


def play(env, folder, name, block, song_text, export, finish, wav="mix"):
    set_song(os.path.join(folder, name + ".ardour"), song_text)
    script = PLAY_LUA % {"rate": RATE, "block": block, "dir": folder, "name": name, "export": "true" if export else "false",
                         "wav": wav, "preset": WAV_PRESET, "finish": finish}
    # Ardour 7's export now and then aborts with a corrupted heap (its own fault): try again.
    for attempt in range(4):
        try:
            lua(script, env, "playing " + name)
            return
        except SystemExit:
            if attempt == 3:
                raise
            print("  (Ardour failed on %s; trying again)" % name, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bundle", default=os.path.join(ROOT, "build/Quillmere_artefacts/Release/VST3/Quillmere.vst3"))
    parser.add_argument("--blocks", default="256,1024")
    parser.add_argument("--songs", default="bar,pop")
    parser.add_argument("--maps", default=",".join(TEMPO_MAPS))
    parser.add_argument("--keep", help="keep the sessions in this folder")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="qm-ardour-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".vst3"), exist_ok=True)
    shutil.rmtree(os.path.join(home, ".vst3", "Quillmere.vst3"), ignore_errors=True)
    shutil.copytree(args.bundle, os.path.join(home, ".vst3", "Quillmere.vst3"))
    env = dict(os.environ, HOME=home, LD_LIBRARY_PATH="/usr/lib/ardour7")
    run([SCANNER, "-f", "-q", os.path.join(home, ".vst3", "Quillmere.vst3")], env, "the VST3 scanner")
    scripts = os.path.join(home, ".config", "ardour7", "scripts")
    os.makedirs(scripts, exist_ok=True)
    open(os.path.join(scripts, "quillmere_midi_logger.lua"), "w").write(LOGGER_LUA)
    presets = os.path.join(home, ".config", "ardour7", "export")
    os.makedirs(presets, exist_ok=True)
    open(os.path.join(presets, "quillmere-float.preset"), "w").write(WAV_PRESET_XML)

    failed = False
    for kind in args.songs.split(","):
        for block in [int(b) for b in args.blocks.split(",")]:
            flat_folder, flat_map = session(env, work, "flat-%s-%d" % (kind, block), CONSTANT_MAP, block)
            play(env, flat_folder, "flat-%s-%d" % (kind, block), block, song_json(kind, True), True, flat_map[-1])
            constant = bar_levels(os.path.join(flat_folder, "mix.wav"), flat_map)
            midi_song = song_json(kind, False)
            probes = drum_probes(song_json(kind, True))

            for map_name in args.maps.split(","):
                name = "%s-%s-%d" % (map_name, kind, block)
                folder, map_samples = session(env, work, name, TEMPO_MAPS[map_name], block)
                bound = bound_near(TEMPO_MAPS[map_name], map_samples, block)
                play(env, folder, name, block, midi_song, False, map_samples[-1])
                logged = [tuple(int(x) for x in line.split()) for line in open(os.path.join(folder, "midi.txt"))]
                missing, off, worst_start, worst_end = check_notes(midi_song, map_samples, logged, block, bound)

                play(env, folder, name, block, song_json(kind, True), True, map_samples[-1])
                ramped = bar_levels(os.path.join(folder, "mix.wav"), map_samples)
                # The last bar rings out past the session's end in one and not the other: compare 0..18.
                worst = max(abs(a - b) for a, b in zip(ramped[:-1], constant[:-1]))

                onset_text, onsets_bad = "no drums", 0
                if probes:
                    wavs = []
                    for i, (probe, _ticks) in enumerate(probes):
                        play(env, folder, name, block, probe, True, map_samples[-1], "drums-%d" % i)
                        wavs.append(os.path.join(folder, "drums-%d.wav" % i))
                    hits, onsets_off, onsets_missing, onsets_stray, worst_onset = check_onsets(probes, map_samples, wavs, bound)
                    onsets_bad = onsets_off + onsets_missing + onsets_stray
                    onset_text = ("%d of %d drum onsets off by more than the bound (worst %+.0f), %d not "
                                  "found, %d unasked" % (onsets_off, hits, worst_onset, onsets_missing, onsets_stray))

                total = len(song_notes(midi_song))
                ok = missing == 0 and off == 0 and onsets_bad == 0 and worst <= 1.0
                failed = failed or not ok
                print("%-7s %-4s block %5d: %d notes, %d missing, %d off by more than the bound "
                      "(worst start %+.0f, end %+.0f); %s; bar levels within %.2f dB of the constant tempo %s"
                      % (map_name, kind, block, total, missing, off, worst_start, worst_end, onset_text, worst,
                         "ok" if ok else "FAILED"), flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
