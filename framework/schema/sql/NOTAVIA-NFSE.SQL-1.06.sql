alter table CLIENTE
  add NOTAVIA_EMAIL_ENVIAR char(1),
  add NOTAVIA_SMTP_SERVIDOR varchar(100),
  add NOTAVIA_SMTP_PORTA integer,
  add NOTAVIA_SMTP_USUARIO varchar(100),
  add NOTAVIA_SMTP_REMETENTE varchar(128),
  add NOTAVIA_SMTP_COPIA varchar(250),
  add NOTAVIA_SMTP_COPIA_OCULTA varchar(250);
alter table NFSE_RPS
  add EMAIL_NFSE_ENVIADO timestamp,
  add EMAIL_CANCELAMENTO_ENVIADO timestamp,
  add EMAIL_DATA timestamp,
  add EMAIL_DESTINATARIO varchar(250),
  add EMAIL_ERRO varchar(1000);
update VERSAO set NUMERO = '1.06' where ID = 13;
commit work;
