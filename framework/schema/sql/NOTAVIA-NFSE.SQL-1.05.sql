alter table NFSE_RPS
  add RET_NFSE_XML_EVENTO blob sub_type text segment size 80;
update VERSAO set NUMERO = '1.05' where ID = 13;
commit work;
