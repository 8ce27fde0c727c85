/* A plug-in for qemu-user (Debian's qemu ships none): counts the guest
 * instructions a program executes and prints the total on exit, for
 * scripts/arm64-instructions.sh. The few declarations of qemu's plug-in
 * interface (version 1, qemu 7.2) it needs are written out here. */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline (struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t id, void (*cb) (qemu_plugin_id_t, struct qemu_plugin_tb*));
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t id, void (*cb) (qemu_plugin_id_t, void*), void* userdata);

__attribute__ ((visibility ("default"))) int qemu_plugin_version = 1;

static uint64_t executed; /* one guest thread counts; others add to it unsynchronised */

/* Each block, as it is translated, adds its length to the count every time it runs. */
static void translated (qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void) id;
    qemu_plugin_register_vcpu_tb_exec_inline (tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns (tb));
}

static void finished (qemu_plugin_id_t id, void* userdata)
{
    (void) id;
    (void) userdata;
    fprintf (stderr, "guest instructions: %" PRIu64 "\n", executed);
}

__attribute__ ((visibility ("default"))) int qemu_plugin_install (qemu_plugin_id_t id, const void* info, int argc, char** argv)
{
    (void) info;
    (void) argc;
    (void) argv;
    qemu_plugin_register_vcpu_tb_trans_cb (id, translated);
    qemu_plugin_register_atexit_cb (id, finished, NULL);
    return 0;
}
