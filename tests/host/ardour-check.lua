-- Run by scripts/ardour-check.sh inside Ardour's headless Lua session tool.
-- A mono track (one input, two outputs), as a voice or guitar is recorded,
-- fed a sine from the dummy audio engine and monitored live, with QOR VELL
-- inserted as VST3 and as LV2, Ardour's strict I/O on and off. Prints one
-- RESULT line per case with the track's output peaks.

local function say (...) print (...) io.stdout:flush () end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Sine Wave")
assert (create_session (os.getenv ("VELL_ARDOUR_SESSION"), "vell-check", 48000), "cannot create the session")

local _, found = Session:engine ():get_backend_ports ("", ARDOUR.DataType ("audio"),
	ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical, C.StringVector ())
local capture = found[4]:table ()[1]

local formats = { { "VST3", ARDOUR.PluginType.VST3 }, { "LV2", ARDOUR.PluginType.LV2 } }
for _, strict in ipairs ({ true, false }) do
	for _, format in ipairs (formats) do
		local track = Session:new_audio_track (1, 2, nil, 1, "mono", ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, true):front ()
		track:set_strict_io (strict)
		track:input ():disconnect_all (nil)
		track:input ():audio (0):connect (capture)
		track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

		local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QOR VELL", format[2], "")
		if plugin:isnil () then
			say (string.format ("RESULT %s strict=%s missing", format[1], tostring (strict)))
		else
			track:add_processor_by_index (plugin, 0, nil, true)
			ARDOUR.LuaAPI.usleep (1500000)
			local meter = track:peak_meter ()
			say (string.format ("RESULT %s strict=%s peak %.1f %.1f", format[1], tostring (strict),
				meter:meter_level (0, ARDOUR.MeterType.MeterPeak), meter:meter_level (1, ARDOUR.MeterType.MeterPeak)))

			track:remove_processor (plugin, nil, true)
		end
	end
end
close_session ()
