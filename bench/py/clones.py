class Thing:
    def g(self):
        return 3
total = 0
for i in range(500000):
    ob = Thing()
    total += ob.g()
    del ob
print("checksum", total)
