-- Run by scripts/ardour-check.sh inside Ardour's headless Lua session tool:
-- factory presets chosen from Ardour's preset list (as its plug-in window's
-- preset menu does), VST3 and LV2, in two passes (VELL_ARDOUR_PASS).
--
-- choose: a stereo track per format with a fresh QOR VELL; prints the
-- controls (VALUES lines) after the insert, after "Vocal Plate" (the first
-- choice on a new instance), after "Small Room" with Mix set to 90 %, and
-- after "Small Room" chosen again; then loads "Big Hall", sets Decay 7.5 s
-- and Width 15 % and saves the session.
-- reopen: reopens the saved session VELL_ARDOUR_REOPENS times in a row and
-- prints both tracks' controls each time, before anything plays.

local session_dir = os.getenv ("VELL_ARDOUR_SESSION")
local formats = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local no_group = PBD.GroupControlDisposition.NoGroup

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")

local controls = dofile (os.getenv ("VELL_ARDOUR_CONTROLS"))
local say, control_named, say_values = controls.say, controls.named, controls.say_values

local function choose (plugin, name)
	local insert = plugin:to_insert ()
	assert (insert:plugin (0):load_preset (insert:plugin (0):preset_by_label (name)), "cannot load " .. name)
	ARDOUR.LuaAPI.usleep (300000) -- the values reach Ardour's controls with the next blocks
end

-- A value in Ardour's units: the VST3's controls run 0 .. 1 (decay and
-- width by their own curves), the LV2's in the parameters' units.
local function set (plugin, format, id, plain)
	local shown = plain
	if format == "VST3" then
		if id == "decay" then
			shown = ((plain - 0.2) / 9.8) ^ 0.4
		elseif id == "width" then
			shown = plain / 200
		else
			shown = plain / 100
		end
	end
	control_named (plugin, id):set_value (shown, no_group)
	ARDOUR.LuaAPI.usleep (100000)
end

if os.getenv ("VELL_ARDOUR_PASS") == "choose" then
	assert (create_session (session_dir, "vell-programs", 48000), "cannot create the session")
	for _, format in ipairs ({ "VST3", "LV2" }) do
		local track = Session:new_audio_track (2, 2, nil, 1, format, ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, true):front ()
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QOR VELL", formats[format], "")
		assert (not plugin:isnil (), "no QOR VELL " .. format)
		track:add_processor_by_index (plugin, 0, nil, true)
		ARDOUR.LuaAPI.usleep (300000)
		say_values (plugin, format, "insert")
		choose (plugin, "Vocal Plate")
		say_values (plugin, format, "first-choice")
		choose (plugin, "Small Room")
		set (plugin, format, "mix", 90)
		say_values (plugin, format, "tweak")
		choose (plugin, "Small Room")
		say_values (plugin, format, "chosen-again")
		choose (plugin, "Big Hall")
		set (plugin, format, "decay", 7.5)
		set (plugin, format, "width", 15)
		say_values (plugin, format, "saved")
	end
	ARDOUR.LuaAPI.usleep (300000)
	Session:save_state ("", false, false, false, false, false)
	say ("SAVED")
	close_session ()
else
	local reopens = tonumber (os.getenv ("VELL_ARDOUR_REOPENS") or "1")
	for round = 1, reopens do
		assert (load_session (session_dir, "vell-programs"), "cannot reopen the session")
		for _, format in ipairs ({ "VST3", "LV2" }) do
			local route = Session:route_by_name (format)
			assert (not route:isnil (), "no track " .. format)
			say_values (route:nth_plugin (0), format, "reopen-" .. round)
		end
		close_session ()
	end
	say ("REOPENED " .. reopens)
end
