/*
 * Run by tests/cli/small_fs.sh with a 256 KiB file system mounted at
 * "small" inside the mudlib: rename copies a file across file systems,
 * refuses a directory there, and a save that does not fit on the small
 * file system fails and keeps the old save file.
 */
mixed *data;

void
test_rename_across_file_systems()
{
    mkdir("scratch");
    write_file("scratch/across", "moved data\n");
    expect(rename("scratch/across", "small/across"), 0, "renamed");
    expect(read_file("small/across"), "moved data\n", "copied");
    expect(file_size("scratch/across"), -1, "the source is removed");
    write_file("scratch/across2", "x");
    expect(rename("scratch/across2", "small"), 0, "into a directory there");
    expect(read_file("small/across2"), "x", "keeps its name");
    mkdir("scratch/dir");
    expect(catch(rename("scratch/dir", "small/dir")),
           "*cannot move `scratch/dir' across filesystems: Not a regular file\n", "a directory");
    rmdir("scratch/dir");
}

void
test_save_on_a_full_file_system()
{
    string old, err;
    int i;

    data = ({ "small" });
    save_object("small/saved");
    old = read_file("small/saved.o");
    data = allocate(20000);
    for (i = 0; i < 20000; i++)
        data[i] = "a line of text that makes the save file large";
    err = catch(save_object("small/saved"));
    expect(err, "*Failed to save to file. Disk could be full.\n", "the error");
    expect(read_file("small/saved.o"), old, "the old file is intact");
    expect(file_size("small/saved.o.tmp"), -1, "no temporary file left");
}
