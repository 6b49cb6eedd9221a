local total = 0
for i = 0, 1499999 do
  total = total + #string.format("%d:%5d|%-6s|%x", i, i % 1000, "ab", i)
end
print("checksum " .. total)
