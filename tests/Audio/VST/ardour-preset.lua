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
local dir, name, preset, way = arg[1], arg[2], arg[3], arg[4]
assert(dir and name and preset, "arguments: DIR NAME PRESET [chosen]")
local chosen = way == "chosen"

local session = create_session(dir, name, 48000)
assert(session, "no session made in " .. dir)
local tracks = session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track made")
local plugin = ARDOUR.LuaAPI.new_plugin(session, "Dravenholt", ARDOUR.PluginType.VST3, chosen and "" or preset)
assert(not plugin:isnil(), "the plug-in Dravenholt was not found")
assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not added")

local instance = plugin:to_insert():plugin(0)
if chosen then
  local record = instance:preset_by_label(preset)
  assert(record.valid, "the plug-in has no preset " .. preset)
  assert(instance:load_preset(record), "the preset " .. preset .. " did not load")
  for i = 0, instance:parameter_count() - 1 do
    ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
  end
end
print("preset: " .. instance:last_preset().label)
for i = 0, instance:parameter_count() - 1 do
  local value = ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
  print("parameter: " .. instance:parameter_label(i) .. " = " .. string.format("%.6f", value))
end
if chosen then
  assert(session:save_state("", false, false, false, false, false) == 0, "the session was not saved")
  print("saved")
end
print("loaded")
close_session()
