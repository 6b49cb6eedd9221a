import json, os

data = []
for i in range(20000):
    k = i % 4
    if k == 0:
        data.append(i)
    elif k == 1:
        data.append("s" + str(i))
    elif k == 2:
        data.append(i + 0.5)
    else:
        data.append({"a": i, "b": "x"})
total = 0
path = "save_data.json"
for r in range(50):
    with open(path, "w") as f:
        f.write(json.dumps({"data": data}))
    data = None
    with open(path) as f:
        data = json.loads(f.read())["data"]
    total += len(data)
for i in range(0, 20000, 4):
    total += data[i]
os.remove(path)
print("checksum", total)
