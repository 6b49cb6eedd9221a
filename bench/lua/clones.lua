local Thing = {}
Thing.__index = Thing
function Thing.g(self) return 3 end
local total = 0
for i = 0, 499999 do
  local ob = setmetatable({}, Thing)
  total = total + ob:g()
  ob = nil
end
print("checksum " .. total)
