def explode(s, d):
    pieces = s.split(d)
    if pieces and pieces[-1] == "":
        pieces.pop()
    return pieces
total = 0
for r in range(20000):
    s = "w0"
    for j in range(1, 200):
        s += ",w" + str(j)
    parts = explode(s, ",")
    t = ";".join(parts)
    total += len(t) + len(parts)
print("checksum", total)
