/* A libmilter test milter that accepts every message. Arguments: the libmilter socket
 * spec (inet:PORT@127.0.0.1 or unix:/path), then optional step names whose callbacks
 * are left out (connect helo envfrom envrcpt header eoh body), which makes libmilter
 * ask the MTA to skip those steps. Runs until it is signalled. */
#include <libmilter/mfapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static sfsistat onConnect(SMFICTX* ctx, char* host, _SOCK_ADDR* addr) {
  (void)ctx;
  (void)host;
  (void)addr;
  return SMFIS_CONTINUE;
}
static sfsistat onHelo(SMFICTX* ctx, char* name) {
  (void)ctx;
  (void)name;
  return SMFIS_CONTINUE;
}
static sfsistat onFrom(SMFICTX* ctx, char** argv) {
  (void)ctx;
  (void)argv;
  return SMFIS_CONTINUE;
}
static sfsistat onRcpt(SMFICTX* ctx, char** argv) {
  (void)ctx;
  (void)argv;
  return SMFIS_CONTINUE;
}
static sfsistat onHeader(SMFICTX* ctx, char* name, char* value) {
  (void)ctx;
  (void)name;
  (void)value;
  return SMFIS_CONTINUE;
}
static sfsistat onEoh(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_CONTINUE;
}
static sfsistat onBody(SMFICTX* ctx, unsigned char* data, size_t len) {
  (void)ctx;
  (void)data;
  (void)len;
  return SMFIS_CONTINUE;
}
static sfsistat onEom(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_ACCEPT;
}

int main(int argc, char** argv) {
  struct smfiDesc desc;
  int i;
  if (argc < 2) {
    fprintf(stderr, "usage: %s SOCKET [step...]\n", argv[0]);
    return 2;
  }
  memset(&desc, 0, sizeof(desc));
  desc.xxfi_name = "accept";
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = 0;
  desc.xxfi_connect = onConnect;
  desc.xxfi_helo = onHelo;
  desc.xxfi_envfrom = onFrom;
  desc.xxfi_envrcpt = onRcpt;
  desc.xxfi_header = onHeader;
  desc.xxfi_eoh = onEoh;
  desc.xxfi_body = onBody;
  desc.xxfi_eom = onEom;
  for (i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "connect") == 0)
      desc.xxfi_connect = NULL;
    else if (strcmp(argv[i], "helo") == 0)
      desc.xxfi_helo = NULL;
    else if (strcmp(argv[i], "envfrom") == 0)
      desc.xxfi_envfrom = NULL;
    else if (strcmp(argv[i], "envrcpt") == 0)
      desc.xxfi_envrcpt = NULL;
    else if (strcmp(argv[i], "header") == 0)
      desc.xxfi_header = NULL;
    else if (strcmp(argv[i], "eoh") == 0)
      desc.xxfi_eoh = NULL;
    else if (strcmp(argv[i], "body") == 0)
      desc.xxfi_body = NULL;
  }
  if (smfi_setconn(argv[1]) == MI_FAILURE || smfi_register(desc) == MI_FAILURE) {
    fprintf(stderr, "cannot set up the milter\n");
    return 1;
  }
  smfi_setbacklog(128);
  return smfi_main() == MI_SUCCESS ? 0 : 1;
}
