alter table NFSE_RPS
  add SUB_ID_RPS_SUBSTITUIDO integer,
  add SUB_NFSE_SUBSTITUIDA varchar(60),
  add SUB_CODIGO_MOTIVO varchar(2),
  add SUB_MOTIVO varchar(255),
  add SUB_ID_RPS_SUBSTITUTO integer,
  add SUB_NFSE_SUBSTITUTA varchar(60),
  add SUB_DATA_SUBSTITUICAO date;
update VERSAO set NUMERO = '1.07' where ID = 13;
commit work;
