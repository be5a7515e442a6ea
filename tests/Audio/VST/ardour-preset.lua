-- Loads a preset into the plug-in as a user's script does, run by ardour7-lua:
--   ardour7-lua ardour-preset.lua DIR NAME PRESET
-- makes a session at 48 kHz with one stereo track, makes the plug-in "Dravenholt" (found in
-- VST3_PATH) with the preset named PRESET (a preset file in the user's VST3 preset folder, or a
-- factory program) and adds it to the track, then prints what Ardour holds of it: the preset it
-- shows ("preset: NAME") and every parameter's value as Ardour's control has it
-- ("parameter: LABEL = VALUE"), then "loaded".
local dir, name, preset = arg[1], arg[2], arg[3]
assert(dir and name and preset, "arguments: DIR NAME PRESET")

local session = create_session(dir, name, 48000)
assert(session, "no session made in " .. dir)
local tracks = session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track made")
local plugin = ARDOUR.LuaAPI.new_plugin(session, "Dravenholt", ARDOUR.PluginType.VST3, preset)
assert(not plugin:isnil(), "the plug-in Dravenholt was not found")
assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not added")

local instance = plugin:to_insert():plugin(0)
print("preset: " .. instance:last_preset().label)
for i = 0, instance:parameter_count() - 1 do
  local value = ARDOUR.LuaAPI.get_processor_param(plugin, i, true)
  print("parameter: " .. instance:parameter_label(i) .. " = " .. string.format("%.6f", value))
end
print("loaded")
close_session()
