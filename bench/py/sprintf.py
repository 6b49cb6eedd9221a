total = 0
for i in range(1500000):
    total += len("%d:%5d|%-6s|%x" % (i, i % 1000, "ab", i))
print("checksum", total)
