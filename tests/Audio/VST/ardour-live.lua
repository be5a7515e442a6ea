-- Plays a session made by ardour-session.lua live, run by ardour7-lua:
--   ardour7-lua ardour-live.lua DIR NAME UNTIL [PRESET AT]
-- loads the session on Ardour's own engine (the dummy backend, whose engine thread runs its
-- cycles in real time with no sound card), adds a track "Capture" that records the outputs of the
-- track "Drums", and rolls the transport from the start, recording, until it passes the session's
-- sample UNTIL. With PRESET, once the transport has passed the sample AT, the plug-in on "Drums"
-- loads the preset of that name as the user's choice in Ardour's preset list does. Nothing here
-- opens the plug-in's editor: while the transport rolls this thread only reads the transport's
-- position and sleeps, so no call reaches the plug-in on Ardour's main thread but the preset's
-- load. Prints "position: SAMPLE" as the transport moves (the run's progress), "preset: BEFORE
-- AFTER" once the load has returned, with the transport's positions before the load and after it
-- (the plug-in took the preset between them), and, once the transport stood and the take was
-- written, "capture: PATH" for each file of the take, then "played".
local dir, name, untilSample, preset, at = arg[1], arg[2], tonumber(arg[3]), arg[4], tonumber(arg[5] or "0")
assert(dir and name and untilSample, "arguments: DIR NAME UNTIL [PRESET AT]")

local session = load_session(dir, name)
assert(session, "the session " .. name .. " in " .. dir .. " did not load")
local drums = session:route_by_name("Drums")
assert(not drums:isnil(), "the session has no track Drums")
local tracks = session:new_audio_track(2, 2, nil, 1, "Capture", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no capture track made")
local capture = tracks:front()
for c = 0, 1 do
  local input = capture:input():audio(c)
  input:disconnect_all()
  assert(input:connect(drums:output():audio(c):name()) == 0, "the capture track's input was not connected")
end

local plugin = nil
if preset then
  plugin = drums:nth_plugin(0):to_insert():plugin(0)
  assert(not plugin:isnil(), "the track Drums has no plug-in")
  assert(plugin:preset_by_label(preset).valid, "the plug-in has no preset " .. preset)
end

capture:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
session:goto_start(false)
session:maybe_enable_record(false)
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)

-- Only the engine moves the transport: a position that stops moving is a hung run.
local shown = -1
while session:transport_sample() < untilSample do
  local position = session:transport_sample()
  if plugin and position >= at then
    plugin:load_preset(plugin:preset_by_label(preset))
    print("preset: " .. position .. " " .. session:transport_sample())
    plugin = nil
  end
  if position >= shown + 4800 then
    print("position: " .. position)
    shown = position
  end
  sleep(0.005)
end
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
while session:transport_rolling() or session:actively_recording() do
  sleep(0.01)
end
-- The butler writes the take's last part and closes its files, then makes the take's region.
while capture:playlist():n_regions() == 0 do
  sleep(0.01)
end
local audio = dir .. "/interchange/" .. dir:match("([^/]+)/*$") .. "/audiofiles/"
for _, side in ipairs({"L", "R"}) do
  print("capture: " .. audio .. "Take1_Capture-1%" .. side .. ".wav")
end
print("played")
close_session()
