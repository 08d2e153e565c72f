#include "src/app/entry.h"

int main(int argc, char **argv) {
  tessaly::app_main(argc, argv);
}
