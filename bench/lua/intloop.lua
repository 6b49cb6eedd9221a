local x = 1
for i = 0, 9999999 do
  x = (x * 31 + i) % 1000003
  x = x ~ (x >> 3)
  x = x & 1048575
end
print("checksum " .. x)
