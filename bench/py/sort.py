x, y, total = 1, 7, 0
for _ in range(100):
    a = [0] * 20000
    for i in range(20000):
        x = (x * 75 + 74) % 65537
        y = (y * 17 + 3) % 32749
        a[i] = x * 32749 + y
    a.sort()
    for i in range(40):
        total = (total + a[i * 500] * (i + 1)) % 1000000007
print("checksum", total)
