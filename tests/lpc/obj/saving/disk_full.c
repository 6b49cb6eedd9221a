/*
 * Run by tests/cli/save_disk_full.sh with a file-size limit of 64 KiB: a
 * save that cannot be written completely fails with the disk-full error
 * and leaves the previous save file as it was.
 */
mixed *data;

void
test_a_save_that_does_not_fit_keeps_the_old_file()
{
    string old, err, path;
    int i;

    mkdir("scratch");
    path = "scratch/disk_full_" + random(1000000000);
    data = ({ "small" });
    save_object(path);
    old = read_file(path + ".o");
    data = allocate(20000);
    for (i = 0; i < 20000; i++)
        data[i] = "a line of text that makes the save file large";
    err = catch(save_object(path));
    rm(path + ".o.tmp");
    if (err != "*Failed to save to file. Disk could be full.\n")
        throw("save error: " + err + "\n");
    if (read_file(path + ".o") != old)
        throw("the old file changed\n");
    if (file_size(path + ".o.tmp") != -1)
        throw("the temporary file is left\n");
    rm(path + ".o");
}
