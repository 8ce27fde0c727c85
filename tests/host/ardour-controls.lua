-- Shared by the Ardour scripts (loaded with dofile from the path in
-- VELL_ARDOUR_CONTROLS): QOR VELL's controls as Ardour shows them.

local controls = {}

function controls.say (...) print (...) io.stdout:flush () end

-- A control of the plug-in by its parameter ID: both formats name them by
-- the parameters' names ("Pre-Delay").
function controls.named (plugin, id)
	local automatable = plugin:to_insert ():to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () and control:name ():gsub (".*: *", ""):lower ():gsub ("-", "") == id then
			return control
		end
	end
end

-- The seven controls as Ardour reads them (the VST3's normalised, 0 .. 1;
-- the LV2's in the parameters' units), as one VALUES line.
function controls.say_values (plugin, track, when)
	local values = {}
	for _, id in ipairs ({ "size", "decay", "damp", "predelay", "width", "mix", "bypass" }) do
		local control = controls.named (plugin, id)
		values[#values + 1] = id .. "=" .. (control and string.format ("%.4g", control:get_value ()) or "?")
	end
	controls.say (string.format ("VALUES %s %s %s", track, when, table.concat (values, " ")))
end

-- The dummy audio engine, whose "Silence" device feeds nothing in.
function controls.silent_engine ()
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	backend:set_device_name ("Silence")
end

-- A factory preset chosen from Ardour's preset list, as its plug-in
-- window's preset box and the mixer strip's Presets menu choose one.
function controls.choose (plugin, name)
	local insert = plugin:to_insert ()
	assert (insert:plugin (0):load_preset (insert:plugin (0):preset_by_label (name)), "cannot load " .. name)
end

-- A control set to a value in the parameter's own units: the VST3's
-- controls run 0 .. 1 (decay and width by their own curves), the LV2's in
-- the parameters' units.
function controls.set (plugin, format, id, plain)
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
	controls.named (plugin, id):set_value (shown, PBD.GroupControlDisposition.NoGroup)
end

-- Waits until Ardour's engine has run at least `samples` more samples
-- through the session (what reaches a plug-in with its next blocks), five
-- seconds at most.
function controls.wait_for_audio (samples)
	local engine = Session:engine ()
	local start = engine:processed_samples ()
	for _ = 1, 500 do
		if engine:processed_samples () >= start + samples then
			return
		end
		ARDOUR.LuaAPI.usleep (10000)
	end
	error (string.format ("Ardour ran fewer than %d samples in 5 s", samples))
end

return controls
