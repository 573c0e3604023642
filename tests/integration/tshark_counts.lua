-- tshark -q -r CAPTURE -X lua_script:tshark_counts.lua -X lua_script1:FILTER ...: the number of frames
-- matching each display filter, one line each in the order given, counted in one pass over the capture.
local filters = {...}
local counts = {}
for i, filter in ipairs(filters) do
    counts[i] = 0
    local tap = Listener.new("frame", filter)
    function tap.packet() counts[i] = counts[i] + 1 end
    if i == 1 then
        function tap.draw()
            for j = 1, #filters do print(counts[j]) end
        end
    end
end
