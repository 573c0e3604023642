-- tshark -q -r CAPTURE -X lua_script:tshark_counts.lua -X lua_script1:FILTER ...: the number of frames
-- matching each display filter and the number of the first of them (0 for none), one line each in the
-- order given, counted in one pass over the capture.
local filters = {...}
local counts = {}
local firsts = {}
for i, filter in ipairs(filters) do
    counts[i] = 0
    firsts[i] = 0
    local tap = Listener.new("frame", filter)
    function tap.packet(pinfo)
        counts[i] = counts[i] + 1
        if firsts[i] == 0 then firsts[i] = pinfo.number end
    end
    if i == 1 then
        function tap.draw()
            for j = 1, #filters do print(counts[j] .. " " .. firsts[j]) end
        end
    end
end
