-- Loads a preset into the plug-in as a user's script does, run by ardour7-lua:
--   ardour7-lua ardour-preset.lua REPORT DIR NAME PRESET [chosen | touched OTHER PICKS | next CALL [OTHER]]
-- makes a session at 48 kHz with one stereo track, makes the plug-in "Dravenholt" (found in
-- VST3_PATH) with the preset named PRESET (a preset file in the user's VST3 preset folder, or a
-- factory program) and adds it to the track, then reports what Ardour holds of it: the preset it
-- shows ("preset: NAME") and every parameter's value as Ardour's control has it
-- ("parameter: LABEL = VALUE"), then "loaded".
-- What it reports goes to the file REPORT, a line each, and to its output as well: Ardour prints
-- lines of its own there, not each with its newline.
-- With "chosen" the plug-in is made and added without a preset, and PRESET is then loaded from
-- the plug-in's preset list as the user chooses it there, the editor never opened. Ardour's
-- first reads of the controls after the load are its next calls into the plug-in: the values
-- are reported from a second read of them all, and the session is saved ("saved") before the
-- end, its controls' values beside the plug-in's state.
-- With "touched OTHER PICKS" the session DIR/NAME made by ardour-session.lua is loaded instead, and
-- PICKS times the user moves FX Hi to 0.123 and Bands to half its range through Ardour's controls
-- and then chooses PRESET and OTHER in turn from the preset list, the editor never opened: two
-- picks with the transport stopped, two rolling, and so on. After each pick it reports "pick: N
-- PRESET stopped|rolling" and the parameters as above, and saves the session as the snapshot
-- "pickN" (the plug-in's state beside the controls), as it saved the snapshot "touchN" between
-- the moves and the pick; at the end the transport stops and the session is saved.
-- With "next CALL [OTHER]" the session DIR/NAME is loaded as well, the transport rolls, and the
-- user chooses PRESET (and then OTHER) from the preset list, the editor never opened. A second
-- after each pick Ardour makes its next call into the plug-in, the CALL given: "read" reads FX Hi,
-- "save" saves the session as the snapshot "nextN", "set" sets OutGain to a quarter of its range,
-- "idle" is none for a second more; right after it the session is saved as the snapshot "pickN"
-- (the plug-in's state), and the next pick follows at once. A fifth of a second after the last,
-- every control is read twice, "shown" and the parameters as the second reads give them are
-- reported, and the session is saved as the snapshot "shown" (Ardour's controls beside the
-- plug-in's state); at the end the transport stops and the session is saved.
local report, dir, name, preset, way = arg[1], arg[2], arg[3], arg[4], arg[5]
assert(report and dir and name and preset,
       "arguments: REPORT DIR NAME PRESET [chosen | touched OTHER PICKS | next CALL [OTHER]]")
local chosen = way == "chosen"
local touched = way == "touched"
local following = way == "next"
local other, picks, call
if touched then
  other, picks = arg[6], tonumber(arg[7] or "")
  assert(other and picks, "arguments: REPORT DIR NAME PRESET touched OTHER PICKS")
elseif following then
  call, other = arg[6], arg[7]
  assert(call == "read" or call == "save" or call == "set" or call == "idle",
         "arguments: REPORT DIR NAME PRESET next read|save|set|idle [OTHER]")
end

local reportFile = assert(io.open(report, "w"))
local function say(line)
  print(line)
  reportFile:write(line .. "\n")
  reportFile:flush()
end

local session, plugin
if touched or following then
  session = load_session(dir, name)
  assert(session, "the session " .. name .. " in " .. dir .. " did not load")
  local drums = session:route_by_name("Drums")
  assert(not drums:isnil(), "the session has no track Drums")
  plugin = drums:nth_plugin(0)
  assert(not plugin:isnil(), "the track Drums has no plug-in")
else
  session = create_session(dir, name, 48000)
  assert(session, "no session made in " .. dir)
  local tracks = session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  assert(tracks:size() == 1, "no track made")
  plugin = ARDOUR.LuaAPI.new_plugin(session, "Dravenholt", ARDOUR.PluginType.VST3, chosen and "" or preset)
  assert(not plugin:isnil(), "the plug-in Dravenholt was not found")
  assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not added")
end

local instance = plugin:to_insert():plugin(0)
-- The labels and ranges, asked before any pick: Ardour asks the plug-in for them, and a call
-- into it is no part of what a case makes.
local labels, ranges = {}, {}
for i = 0, instance:parameter_count() - 1 do
  labels[i] = instance:parameter_label(i)
  local _, _, descriptor = ARDOUR.LuaAPI.plugin_automation(plugin, i)
  ranges[i] = {lower = descriptor.lower, upper = descriptor.upper}
end
local function choose(label)
  local record = instance:preset_by_label(label)
  assert(record.valid, "the plug-in has no preset " .. label)
  assert(instance:load_preset(record), "the preset " .. label .. " did not load")
end
local function readParameters()
  for i = 0, #labels do
    ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
  end
end
local function reportParameters()
  for i = 0, #labels do
    local value = ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
    say("parameter: " .. labels[i] .. " = " .. string.format("%.6f", value))
  end
end
local function parameterIndex(label)
  for i = 0, #labels do
    if labels[i] == label then return i end
  end
  error("the plug-in has no parameter " .. label)
end
-- A control set as the user sets it, to a value given in its range's parts.
local function setNormalised(index, value)
  local plain = ranges[index].lower + value * (ranges[index].upper - ranges[index].lower)
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, index, plain),
         "the control " .. labels[index] .. " was not set to " .. plain)
end
local function save(snapshot)
  assert(session:save_state(snapshot, false, false, false, false, false) == 0, "the snapshot was not saved")
end
local function transport(roll)
  if roll == session:transport_rolling() then return end
  if roll then
    session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  else
    session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  end
  while session:transport_rolling() ~= roll do
    sleep(0.01)
  end
end

if chosen then
  choose(preset)
  readParameters()
end
if touched then
  local fxHi, bands = parameterIndex("FXHi"), parameterIndex("Bands")
  for pick = 0, picks - 1 do
    local rolling = (pick // 2) % 2 == 1
    transport(rolling)
    setNormalised(fxHi, 0.123)
    setNormalised(bands, 0.5)
    sleep(0.1)
    -- Saved with the moved values, as Ardour saves a project at any time.
    save("touch" .. pick)
    local label = pick % 2 == 0 and preset or other
    choose(label)
    sleep(0.1)
    say("pick: " .. pick .. " " .. label .. " " .. (rolling and "rolling" or "stopped"))
    reportParameters()
    save("pick" .. pick)
  end
end
if following then
  local fxHi, outGain = parameterIndex("FXHi"), parameterIndex("OutGain")
  transport(true)
  for pick, label in ipairs({preset, other}) do
    pick = pick - 1
    choose(label)
    sleep(1)
    if call == "read" then
      ARDOUR.LuaAPI.get_processor_param(plugin, fxHi, true)
    elseif call == "save" then
      save("next" .. pick)
    elseif call == "set" then
      setNormalised(outGain, 0.25)
    else
      sleep(1)
    end
    save("pick" .. pick)
  end
  sleep(0.2)
  readParameters()
  say("shown")
  reportParameters()
  save("shown")
end
if touched or following then
  transport(false)
  session:goto_start(false)
end
say("preset: " .. instance:last_preset().label)
reportParameters()
if chosen or touched or following then
  save("")
  say("saved")
end
say("loaded")
reportFile:close()
close_session()
