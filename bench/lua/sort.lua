local x, y, total = 1, 7, 0
for _ = 1, 100 do
  local a = {}
  for i = 1, 20000 do
    x = (x * 75 + 74) % 65537
    y = (y * 17 + 3) % 32749
    a[i] = x * 32749 + y
  end
  table.sort(a)
  for i = 0, 39 do
    total = (total + a[i * 500 + 1] * (i + 1)) % 1000000007
  end
end
print("checksum " .. total)
