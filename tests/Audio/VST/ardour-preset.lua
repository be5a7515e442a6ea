-- Loads a preset into the plug-in as a user's script does, run by ardour7-lua:
--   ardour7-lua ardour-preset.lua DIR NAME PRESET [chosen]
-- makes a session at 48 kHz with one stereo track, makes the plug-in "Dravenholt" (found in
-- VST3_PATH) with the preset named PRESET (a preset file in the user's VST3 preset folder, or a
-- factory program) and adds it to the track, then prints what Ardour holds of it: the preset it
-- shows ("preset: NAME") and every parameter's value as Ardour's control has it
-- ("parameter: LABEL = VALUE"), then "loaded".
-- With "chosen" the plug-in is made and added without a preset, and PRESET is then loaded from
-- the plug-in's preset list as the user chooses it there, the editor never opened. Ardour's
-- first reads of the controls after the load are its next calls into the plug-in: the values
-- are printed from a second read of them all, and the session is saved ("saved") before the
-- end, its controls' values beside the plug-in's state.
-- With "touched OTHER PICKS" the session DIR/NAME made by ardour-session.lua is loaded instead, and
-- PICKS times the user moves FX Hi to 0.123 and Bands to half its range through Ardour's controls
-- and then chooses PRESET and OTHER in turn from the preset list, the editor never opened: two
-- picks with the transport stopped, two rolling, and so on. After each pick it prints "pick: N
-- PRESET stopped|rolling" and the parameters as above, and saves the session as the snapshot
-- "pickN" (the plug-in's state beside the controls), as it saved the snapshot "touchN" between
-- the moves and the pick; at the end the transport stops and the session is saved.
local dir, name, preset, way, other, picks = arg[1], arg[2], arg[3], arg[4], arg[5], tonumber(arg[6] or "0")
assert(dir and name and preset, "arguments: DIR NAME PRESET [chosen | touched OTHER PICKS]")
local chosen = way == "chosen"
local touched = way == "touched"
assert(not touched or (other and picks), "arguments: DIR NAME PRESET touched OTHER PICKS")

local session, plugin
if touched then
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
local function choose(label)
  local record = instance:preset_by_label(label)
  assert(record.valid, "the plug-in has no preset " .. label)
  assert(instance:load_preset(record), "the preset " .. label .. " did not load")
end
local function printParameters()
  for i = 0, instance:parameter_count() - 1 do
    local value = ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
    print("parameter: " .. instance:parameter_label(i) .. " = " .. string.format("%.6f", value))
  end
end
local function parameterIndex(label)
  for i = 0, instance:parameter_count() - 1 do
    if instance:parameter_label(i) == label then return i end
  end
  error("the plug-in has no parameter " .. label)
end
-- A control set as the user sets it, to a value given in its range's parts.
local function setNormalised(index, value)
  local _, _, descriptor = ARDOUR.LuaAPI.plugin_automation(plugin, index)
  local plain = descriptor.lower + value * (descriptor.upper - descriptor.lower)
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, index, plain),
         "the control " .. instance:parameter_label(index) .. " was not set to " .. plain)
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
  for i = 0, instance:parameter_count() - 1 do
    ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
  end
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
    assert(session:save_state("touch" .. pick, false, false, false, false, false) == 0, "the snapshot was not saved")
    local label = pick % 2 == 0 and preset or other
    choose(label)
    sleep(0.1)
    print("pick: " .. pick .. " " .. label .. " " .. (rolling and "rolling" or "stopped"))
    printParameters()
    assert(session:save_state("pick" .. pick, false, false, false, false, false) == 0, "the snapshot was not saved")
  end
  transport(false)
  session:goto_start(false)
end
print("preset: " .. instance:last_preset().label)
printParameters()
if chosen or touched then
  assert(session:save_state("", false, false, false, false, false) == 0, "the session was not saved")
  print("saved")
end
print("loaded")
close_session()
