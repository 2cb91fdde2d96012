#include "convert/conversion_run.h"
#include "platform/console.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  return dorvaxel::convertFile(argc, argv, dorvaxel::systemFileSystem(),
                               dorvaxel::systemConsole());
}
