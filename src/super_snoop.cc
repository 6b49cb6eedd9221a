// Snoop logs.
//
// The list holds living names of at most 15 characters; a longer word in
// the list file can never match a name slot and is skipped.  Logs are
// opened for appending, created with mode 0600 (they hold everything the
// user typed except hidden input), and write errors are ignored.
#include "super_snoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "comm.h"
#include "object.h"

static char super_snooped[MAX_SUPER_SNOOPED][16];
static char super_snoopfile[MAX_SUPER_SNOOPED][32];
int num_super_snooped;

void read_snoop_file() {
    num_super_snooped = 0;
    FILE *f = fopen("../snoops/snooped", "r");
    if (!f) return;
    char word[256];
    while (num_super_snooped < MAX_SUPER_SNOOPED && fscanf(f, "%255s", word) == 1) {
        if (strlen(word) > 15) continue;
        strcpy(super_snooped[num_super_snooped], word);
        strcpy(super_snoopfile[num_super_snooped], "../snoops/");
        strcat(super_snoopfile[num_super_snooped], super_snooped[num_super_snooped]);
        num_super_snooped++;
    }
    fclose(f);
}

void close_supersnoop(interactive *ip) {
    if (!ip || ip->snoop_fd < 0) return;
    close(ip->snoop_fd);
    ip->snoop_fd = -1;
}

static void open_supersnoop(object *ob) {
    if (!ob->living_name || !*ob->living_name) return;
    for (int i = 0; i < num_super_snooped; i++) {
        if (strcmp(ob->living_name, super_snooped[i]) != 0) continue;
        ob->interactive->snoop_fd =
            open(super_snoopfile[i], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        return;
    }
}

void check_supersnoop(object *ob) {
    if (!ob || object_destructed(ob) || !ob->interactive) return;
    close_supersnoop(ob->interactive);
    open_supersnoop(ob);
}

void update_snoop_file() {
    for (int i = 0; i < MAX_PLAYERS; i++)
        if (all_players[i]) close_supersnoop(all_players[i]);
    read_snoop_file();
    for (int i = 0; i < MAX_PLAYERS; i++)
        if (all_players[i]) open_supersnoop(all_players[i]->ob);
}
