-- Run by scripts/ardour-check.sh inside Ardour's headless Lua session tool,
-- in two passes (VELL_ARDOUR_PASS): "record" builds the session and saves it,
-- "export" reopens it and exports every track.
--
-- record: records the dummy engine's sines for two seconds on stereo tracks
-- and on mono tracks (one input, two outputs; strict I/O on, Ardour's
-- default, and off), then inserts QOR VELL as VST3 on some and as LV2 on the
-- others ("QOR VELL Mono" on the mono track with strict I/O), loads the
-- factory preset "Big Hall" and sets Mix to 45 %; on the "automated" tracks
-- an automation lane takes Mix from 0 to 100 % over the recording instead.
-- The plug-in's seven controls are printed (VALUES lines) after the insert,
-- the preset and the change. Mono tracks have their panner bypassed, so
-- both outputs carry the track as it is. Inserting after the recording,
-- with the tracks playing from disk, means the reverb hears nothing but the
-- recording.
-- export: reopens the session, prints the controls of the track
-- VELL_ARDOUR_TRACK names before anything plays, soloes that track and
-- exports the session as a 32-bit float WAV named after it. One export a
-- run: Ardour 7.3's headless session tool crashes often when it exports
-- several times in one run, with or without plug-ins.

local session_dir = os.getenv ("VELL_ARDOUR_SESSION")
local out_dir = os.getenv ("VELL_ARDOUR_EXPORTS")
local float_wav_preset = "6b0c7d1e-4f51-4c3a-9a77-2f1d3c0e5a10" -- written by the script
local formats = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local no_group = PBD.GroupControlDisposition.NoGroup

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Sine Wave")

local controls = dofile (os.getenv ("VELL_ARDOUR_CONTROLS"))
local say, control_named, say_values = controls.say, controls.named, controls.say_values

if os.getenv ("VELL_ARDOUR_PASS") == "record" then
	assert (create_session (session_dir, "vell-export", 48000), "cannot create the session")
	local _, found = Session:engine ():get_backend_ports ("", ARDOUR.DataType ("audio"),
		ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical, C.StringVector ())
	local capture = found[4]:table ()

	local tracks = {}
	local function add_track (name, inputs, strict, format)
		local track = Session:new_audio_track (inputs, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, true):front ()
		track:set_strict_io (strict)
		track:input ():disconnect_all (nil)
		for i = 0, inputs - 1 do
			track:input ():audio (i):connect (capture[1 + i + (inputs == 1 and 2 or 0)])
		end
		track:rec_enable_control ():set_value (1, no_group)
		tracks[#tracks + 1] = { track = track, format = format, mono = inputs == 1 }
	end
	for _, format in ipairs ({ "VST3", "LV2" }) do
		add_track ("stereo-" .. format, 2, true, format)
		add_track ("mono-" .. format, 1, true, format)
		add_track ("mono-loose-" .. format, 1, false, format)
		add_track ("automated-" .. format, 2, true, format)
	end

	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (2000000)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (1000000)

	for _, t in ipairs (tracks) do
		t.track:rec_enable_control ():set_value (0, no_group)
		t.track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, no_group)
		-- The take as it was recorded: no fade in or out.
		for region in t.track:playlist ():region_list ():iter () do
			region:to_audioregion ():set_fade_in_active (false)
			region:to_audioregion ():set_fade_out_active (false)
		end
		if t.mono then
			t.track:panner_shell ():set_bypassed (true)
		end
		-- The mono LV2 plug-in on the mono track with strict I/O, the stereo one elsewhere.
		local name = (t.format == "LV2" and t.mono and t.track:strict_io ()) and "https://qor.audio/plugins/vell-mono" or "QOR VELL"
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, name, formats[t.format], "")
		assert (not plugin:isnil (), "no " .. name .. " " .. t.format)
		t.track:add_processor_by_index (plugin, 0, nil, true)
		local insert = plugin:to_insert ()
		say_values (plugin, t.track:name (), "insert")
		assert (insert:plugin (0):load_preset (insert:plugin (0):preset_by_label ("Big Hall")), "cannot load Big Hall")
		-- Ardour's VST3 controls follow a pick with the next block.
		controls.wait_for_audio (4800)
		say_values (plugin, t.track:name (), "preset")
		local mix = control_named (plugin, "mix")
		assert (mix, "no Mix control")
		-- The VST3's controls run 0 .. 1, the LV2's in the parameter's units.
		local full = t.format == "VST3" and 1 or 100
		if t.track:name ():find ("automated") then
			local lane = mix:alist ()
			lane:clear_list ()
			lane:add (Temporal.timepos_t (Session:current_start_sample ()), 0, false, true)
			lane:add (Temporal.timepos_t (Session:current_end_sample ()), full, false, true)
			mix:set_automation_state (ARDOUR.AutoState.Play)
		else
			mix:set_value (0.45 * full, no_group)
			ARDOUR.LuaAPI.usleep (100000)
			say_values (plugin, t.track:name (), "set")
		end
		say (string.format ("TRACK %s %s", t.track:name (), t.format))
	end
	ARDOUR.LuaAPI.usleep (500000)
	Session:save_state ("", false, false, false, false, false)
	say ("RANGE " .. Session:current_start_sample () .. " " .. Session:current_end_sample ())
	close_session ()
else
	assert (load_session (session_dir, "vell-export"), "cannot reopen the session")
	local route = Session:route_by_name (os.getenv ("VELL_ARDOUR_TRACK"))
	assert (not route:isnil (), "no track " .. os.getenv ("VELL_ARDOUR_TRACK"))
	say_values (route:nth_plugin (0), route:name (), "reopen")
	for other in Session:get_routes ():iter () do
		if not other:to_track ():isnil () then
			other:solo_control ():set_value (other == route and 1 or 0, no_group)
		end
	end
	ARDOUR.LuaAPI.usleep (200000)
	local export = Session:simple_export ()
	export:set_range (Session:current_start_sample (), Session:current_end_sample ())
	export:set_folder (out_dir)
	export:set_name (route:name ())
	assert (export:set_preset (float_wav_preset), "no float WAV export preset")
	assert (export:check_outputs (), "nothing to export")
	assert (export:run_export (), "export failed: " .. route:name ())
	say ("EXPORTED " .. route:name ())

	close_session ()
end
