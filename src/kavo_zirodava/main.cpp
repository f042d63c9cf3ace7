// Process entry of kavo_zirodava.
#include "kavo_zirodava/kavo_main.h"

int main(int argc, char** argv) {
    return Kavo::kavo_main(argc, argv);
}
