/*
 * save: an object holding a 20,000-element array of integers, strings,
 * floats and small mappings saves itself and restores itself 50 times.
 * The checksum adds the array size after every restore and, at the end,
 * the integers of the array.
 */
mixed *data;

int
run()
{
    int r, i, total;

    data = allocate(20000);
    for (i = 0; i < 20000; i++) {
        switch (i % 4) {
        case 0: data[i] = i; break;
        case 1: data[i] = "s" + i; break;
        case 2: data[i] = itof(i) + 0.5; break;
        case 3: data[i] = ([ "a": i, "b": "x" ]); break;
        }
    }
    for (r = 0; r < 50; r++) {
        save_object("bench/save_data");
        data = 0;
        restore_object("bench/save_data");
        total += sizeof(data);
    }
    for (i = 0; i < 20000; i += 4)
        total += data[i];
    rm("bench/save_data.o");
    return total;
}
