def explode(s, d):
    pieces = s.split(d)
    if pieces and pieces[-1] == "":
        pieces.pop()
    return pieces
total = 0
for r in range(20000):
    s = ""
    for k in range(200):
        s += "w" + str(k % 10)
    pieces = explode(s, "w")
    total += len(pieces) + len(",".join(pieces))
print("checksum", total)
