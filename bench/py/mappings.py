total = 0
for r in range(60):
    m = {}
    for k in range(20000):
        m["k" + str(k)] = k
    for k in range(20000):
        total += m["k" + str(k)]
    for k in range(20000):
        del m["k" + str(k)]
    total += len(m)
print("checksum", total)
