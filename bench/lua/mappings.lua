local total = 0
for r = 0, 59 do
  local m, n = {}, 0
  for k = 0, 19999 do m["k" .. k] = k; n = n + 1 end
  for k = 0, 19999 do total = total + m["k" .. k] end
  for k = 0, 19999 do m["k" .. k] = nil; n = n - 1 end
  total = total + n
end
print("checksum " .. total)
