-- Makes an Ardour session for the export tests, run by ardour7-lua:
--   ardour7-lua ardour-session.lua DIR NAME FRAMES LEFT.wav RIGHT.wav STATE.b64 [rate=HZ]
--               [instances=N] [LABEL FRAME=VALUE...]
-- at 48 kHz (or HZ), with one stereo track whose only region plays LEFT and RIGHT (mono 32-bit
-- float files of FRAMES frames) from the session's start to its end, through the plug-in
-- "Dravenholt" (found in VST3_PATH), whose saved state becomes the one in STATE.b64: the plug-in's
-- state in the preset-file layout, base64-encoded, as Ardour keeps it in a session. With N, N
-- instances in series, each with that state (none with N = 0: the track plays the files dry).
-- With LABEL, the plug-in's parameter of that label gets an automation lane in play mode through
-- the points given (a session frame and a normalised value each), as a user draws one, in each
-- instance.
--
-- Ardour's Lua interface cannot import audio without its editor, so the session is saved once
-- with the track and the plug-in and then given its sources, region and session range in its
-- file, as Ardour itself writes them for a recorded take.
local dir, name, frames, left, right, statePath = arg[1], arg[2], tonumber(arg[3]), arg[4], arg[5], arg[6]
assert(dir and name and frames and left and right and statePath, "arguments: DIR NAME FRAMES LEFT RIGHT STATE")

local rate, instances = 48000, 1
local first = 7
while arg[first] and arg[first]:match("^%a+=%d+$") do
  local key, value = arg[first]:match("^(%a+)=(%d+)$")
  assert(key == "rate" or key == "instances", "unknown option " .. arg[first])
  if key == "rate" then rate = tonumber(value) else instances = tonumber(value) end
  first = first + 1
end

local session = create_session(dir, name, rate)
assert(session, "no session made in " .. dir)
local tracks = session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track made")
local label = arg[first]
for n = 1, instances do
  local plugin = ARDOUR.LuaAPI.new_plugin(session, "Dravenholt", ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "the plug-in Dravenholt was not found")
  assert(tracks:front():add_processor_by_index(plugin, n - 1, nil, true) == 0, "the plug-in was not added")
  if label then
    -- Ardour's automation lists count the plug-in's control inputs only.
    local insert = plugin:to_insert()
    local controls, index, port = 0, nil, nil
    local plug = insert:plugin(0)
    for j = 0, plug:parameter_count() - 1 do
      if plug:parameter_is_control(j) then
        if plug:parameter_is_input(j) and plug:parameter_label(j) == label then index, port = controls, j end
        controls = controls + 1
      end
    end
    assert(index, "the plug-in has no parameter " .. label)
    local list, control, descriptor = ARDOUR.LuaAPI.plugin_automation(plugin, index)
    assert(not list:isnil(), "no automation list for " .. label)
    for i = first + 1, #arg do
      local at, value = arg[i]:match("^(%d+)=([-%d.e]+)$")
      assert(at, "a point is FRAME=VALUE: " .. arg[i])
      control:add(Temporal.timepos_t(tonumber(at)), descriptor.lower + tonumber(value) * (descriptor.upper - descriptor.lower),
                  false, false)
    end
    local automation = insert:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
    assert(not automation:isnil(), "no automation control for " .. label)
    automation:set_automation_state(ARDOUR.AutoState.Play)
    print("lane: " .. label .. " (" .. descriptor.lower .. " to " .. descriptor.upper .. "), " .. (#arg - first) ..
          " points")
  end
end
session:save_state("", false, false, false, false, false)
close_session()

local function read(path)
  local file = assert(io.open(path, "rb"))
  local text = file:read("a")
  file:close()
  return text
end

local function write(path, text)
  local file = assert(io.open(path, "wb"))
  file:write(text)
  file:close()
end

-- Ardour keeps a session's audio files under the name of the session's folder.
local audio = dir .. "/interchange/" .. dir:match("([^/]+)/*$") .. "/audiofiles/"
write(audio .. "input-L.wav", read(left))
write(audio .. "input-R.wav", read(right))

-- Ardour's audio time: superclock ticks, 282240000 a second.
local length = "a" .. string.format("%d", frames * (282240000 // rate))
local sources = '<Sources>' ..
  '<Source name="input-L.wav" type="audio" flags="" id="990001" natural-position="a0" channel="0" origin="" gain="1"/>' ..
  '<Source name="input-R.wav" type="audio" flags="" id="990002" natural-position="a0" channel="0" origin="" gain="1"/>' ..
  '</Sources>'
local region = '<Region name="input" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0"' ..
  ' import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0"' ..
  ' valid-transients="0" start="a0" length="' .. length .. '@a0" sync-position="a0" ancestral-start="a0"' ..
  ' ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0"' ..
  ' default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="990003"' ..
  ' type="audio" first-edit="nothing" source-0="990001" source-1="990002" master-source-0="990001"' ..
  ' master-source-1="990002" channels="2"/>'
local range = '<Locations><Location id="990004" name="session" start="a0" end="' .. length ..
  '" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>'
local state = read(statePath)

local path = dir .. "/" .. name .. ".ardour"
local xml = read(path)
local function replace(pattern, by, what)
  local count
  xml, count = xml:gsub(pattern, function(...) return by(...) end, 1)
  assert(count == 1, "the session file has no " .. what)
end
replace("<Sources/>", function() return sources end, "empty source list")
replace("<Locations/>", function() return range end, "empty location list")
replace("(<Playlist [^>]*)/>", function(open) return open .. ">" .. region .. "</Playlist>" end, "empty playlist")
local chunks
xml, chunks = xml:gsub("<chunk>[^<]*</chunk>", function() return "<chunk>" .. state .. "</chunk>" end)
assert(chunks == instances, "the session file has " .. chunks .. " plug-in states, not " .. instances)
write(path, xml)
print("session made: " .. path)
