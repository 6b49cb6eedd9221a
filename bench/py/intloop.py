x = 1
for i in range(10000000):
    x = (x * 31 + i) % 1000003
    x = x ^ (x >> 3)
    x = x & 1048575
print("checksum", x)
