class Callee:
    def f(self, i):
        return i & 7
ob = Callee()
total = 0
for i in range(6000000):
    total += ob.f(i)
print("checksum", total)
