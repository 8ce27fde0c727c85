-- Run by scripts/ardour-check.sh inside Ardour's headless Lua session tool:
-- how a factory preset chosen from Ardour's preset list meets what else a
-- user does at that moment, VST3 and LV2 (a stereo track each), in two
-- passes (VELL_ARDOUR_PASS). Every value is printed as read from Ardour's
-- controls right after the step, and again once 300 ms and 4800 samples of
-- audio have passed: the window in which a change arriving late (as picks
-- once did, from a timer) would land. Ardour's VST3 controls follow the
-- processor's report of a pick's values with its next block.
--
-- pick: the transport stopped,
--   write: a Mix lane in Write, "Small Room" chosen (Ardour once crashed);
--   touch: a Mix lane in Touch, "Vocal Plate" then "Small Room" chosen;
--   tweak: "Big Hall" chosen and Mix set to 90 % in the same instant;
--   deactivated: the plug-in deactivated, "Tight Drums" chosen, Mix set to
--   90 %, the plug-in activated;
--   then "Big Hall" chosen and the session saved at once (snapshot
--   "picked"), Damp set to 90 % and saved ("tweaked"), "Big Hall" chosen
--   again and saved ("repicked"): each snapshot records whether a value
--   changed since the preset.
-- reopen: "picked" reopened (its values printed); "tweaked" reopened, and
--   once audio has run "Big Hall" chosen from the preset list again.

local session_dir = os.getenv ("VELL_ARDOUR_SESSION")
local formats = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }

local controls = dofile (os.getenv ("VELL_ARDOUR_CONTROLS"))
local say, control_named, say_values, wait_for_audio = controls.say, controls.named, controls.say_values, controls.wait_for_audio
local choose, set = controls.choose, controls.set
controls.silent_engine ()

-- The values now, and after the window in which a late change would land.
local function say_now_and_later (plugin, format, when)
	say_values (plugin, format, when)
	ARDOUR.LuaAPI.usleep (300000)
	wait_for_audio (4800)
	say_values (plugin, format, when .. "-later")
end

if os.getenv ("VELL_ARDOUR_PASS") == "pick" then
	assert (create_session (session_dir, "vell-picks", 48000), "cannot create the session")
	local plugins = {}
	for _, format in ipairs ({ "VST3", "LV2" }) do
		local track = Session:new_audio_track (2, 2, nil, 1, format, ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, true):front ()
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QOR VELL", formats[format], "")
		assert (not plugin:isnil (), "no QOR VELL " .. format)
		track:add_processor_by_index (plugin, 0, nil, true)
		plugins[format] = plugin
	end
	for _, format in ipairs ({ "VST3", "LV2" }) do
		local plugin = plugins[format]
		local mix = control_named (plugin, "mix")

		mix:set_automation_state (ARDOUR.AutoState.Write)
		choose (plugin, "Small Room")
		say_now_and_later (plugin, format, "write")
		say (string.format ("LANE %s write %d", format, mix:alist ():events ():size ()))
		mix:set_automation_state (ARDOUR.AutoState.Off)
		mix:alist ():clear_list ()

		choose (plugin, "Vocal Plate")
		mix:set_automation_state (ARDOUR.AutoState.Touch)
		choose (plugin, "Small Room")
		say_now_and_later (plugin, format, "touch")
		mix:set_automation_state (ARDOUR.AutoState.Off)
		mix:alist ():clear_list ()

		choose (plugin, "Big Hall")
		set (plugin, format, "mix", 90)
		say_now_and_later (plugin, format, "tweak")

		local insert = plugin:to_insert ()
		insert:deactivate ()
		choose (plugin, "Tight Drums")
		set (plugin, format, "mix", 90)
		insert:activate ()
		say_now_and_later (plugin, format, "deactivated")
	end

	for _, format in ipairs ({ "VST3", "LV2" }) do
		choose (plugins[format], "Big Hall")
	end
	Session:save_state ("picked", false, false, false, false, false)
	for _, format in ipairs ({ "VST3", "LV2" }) do
		set (plugins[format], format, "damp", 90)
	end
	Session:save_state ("tweaked", false, false, false, false, false)
	for _, format in ipairs ({ "VST3", "LV2" }) do
		choose (plugins[format], "Big Hall")
	end
	Session:save_state ("repicked", false, false, false, false, false)
	say ("SAVED")
	close_session ()
else
	assert (load_session (session_dir, "picked"), "cannot reopen the session")
	for _, format in ipairs ({ "VST3", "LV2" }) do
		say_values (Session:route_by_name (format):nth_plugin (0), format, "picked-reopened")
	end
	close_session ()

	assert (load_session (session_dir, "tweaked"), "cannot reopen the session")
	-- Audio runs from the moment the session is open: a pick from the menu
	-- comes once it has.
	wait_for_audio (4800)
	for _, format in ipairs ({ "VST3", "LV2" }) do
		local plugin = Session:route_by_name (format):nth_plugin (0)
		say_values (plugin, format, "tweaked-reopened")
		choose (plugin, "Big Hall")
		say_now_and_later (plugin, format, "menu-after-reopen")
	end
	close_session ()
	say ("REOPENED")
end
