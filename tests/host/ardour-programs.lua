-- Run by scripts/ardour-check.sh inside Ardour's headless Lua session tool:
-- factory presets chosen from Ardour's preset list (as its plug-in window's
-- preset menu does), VST3 and LV2, in two passes (VELL_ARDOUR_PASS).
--
-- choose: a stereo track per format with a fresh QOR VELL; prints the
-- controls (VALUES lines) after the insert, after "Vocal Plate" (the first
-- choice on a new instance), after "Small Room" with Mix set to 90 %, and
-- after "Small Room" chosen again; then loads "Big Hall", sets Decay 7.5 s
-- and Width 15 %; a second track per format ("VST3-drums", "LV2-drums")
-- gets "Tight Drums" and Damp 10 %; and the session is saved.
-- reopen: reopens the saved session VELL_ARDOUR_REOPENS times in a row and
-- prints every track's controls each time, before anything plays.

local session_dir = os.getenv ("VELL_ARDOUR_SESSION")
local formats = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }

local controls = dofile (os.getenv ("VELL_ARDOUR_CONTROLS"))
local say, say_values, wait_for_audio = controls.say, controls.say_values, controls.wait_for_audio
controls.silent_engine ()

-- Ardour's VST3 controls follow a pick, and the plug-in a control, with the
-- next blocks.
local function choose (plugin, name)
	controls.choose (plugin, name)
	wait_for_audio (4800)
end

local function set (plugin, format, id, plain)
	controls.set (plugin, format, id, plain)
	wait_for_audio (4800)
end

local function add_plugin (format, name)
	local track = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true):front ()
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QOR VELL", formats[format], "")
	assert (not plugin:isnil (), "no QOR VELL " .. format)
	track:add_processor_by_index (plugin, 0, nil, true)
	wait_for_audio (4800)
	return plugin
end

if os.getenv ("VELL_ARDOUR_PASS") == "choose" then
	assert (create_session (session_dir, "vell-programs", 48000), "cannot create the session")
	for _, format in ipairs ({ "VST3", "LV2" }) do
		local plugin = add_plugin (format, format)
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

		local drums = add_plugin (format, format .. "-drums")
		choose (drums, "Tight Drums")
		set (drums, format, "damp", 10)
		say_values (drums, format .. "-drums", "saved")
	end
	Session:save_state ("", false, false, false, false, false)
	say ("SAVED")
	close_session ()
else
	local reopens = tonumber (os.getenv ("VELL_ARDOUR_REOPENS") or "1")
	for round = 1, reopens do
		assert (load_session (session_dir, "vell-programs"), "cannot reopen the session")
		for _, track in ipairs ({ "VST3", "LV2", "VST3-drums", "LV2-drums" }) do
			local route = Session:route_by_name (track)
			assert (not route:isnil (), "no track " .. track)
			say_values (route:nth_plugin (0), track, "reopen-" .. round)
		end
		close_session ()
	end
	say ("REOPENED " .. reopens)
end
