-- Splitting keeps a leading empty piece and drops a trailing one, as the
-- driver's explode does.
local function explode(s, d)
  local pieces, pos = {}, 1
  while true do
    local a, b = string.find(s, d, pos, true)
    if not a then break end
    pieces[#pieces + 1] = string.sub(s, pos, a - 1)
    pos = b + 1
  end
  if pos <= #s then pieces[#pieces + 1] = string.sub(s, pos) end
  return pieces
end
local total = 0
for r = 0, 19999 do
  local s = "w0"
  for j = 1, 199 do s = s .. ",w" .. j end
  local parts = explode(s, ",")
  local t = table.concat(parts, ";")
  total = total + #t + #parts
end
print("checksum " .. total)
