# 10,000 timers each repeating every millisecond on its own grid, kept in a
# heap by due time, until 200,000 timer runs.
import heapq, time

OBJECTS, RUNS, RELOAD = 10000, 200000, 0.001
runs = 0
start = time.monotonic()
heap = [(start + 0.001 * (i % 10), i) for i in range(OBJECTS)]
heapq.heapify(heap)
while runs < RUNS:
    now = time.monotonic()
    while heap and heap[0][0] <= now and runs < RUNS:
        when, i = heapq.heappop(heap)
        runs += 1
        when = now - (now - when) % RELOAD + RELOAD
        heapq.heappush(heap, (when, i))
    if heap and heap[0][0] > now:
        time.sleep(max(0.0, heap[0][0] - time.monotonic()))
print("checksum", runs)
