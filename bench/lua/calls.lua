local callee = {}
function callee.f(self, i) return i & 7 end
local total = 0
for i = 0, 5999999 do total = total + callee:f(i) end
print("checksum " .. total)
