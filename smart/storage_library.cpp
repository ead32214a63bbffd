// Sources of CStorageDiag join this library from smart/, nvme/ and raid/.
