// A module for the loadable-module test: built twice, as module one and module two.
extern "C" __attribute__((visibility("default"))) int vq_test_module_number() {
    return VQ_TEST_MODULE_NUMBER;
}
